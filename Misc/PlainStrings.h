#pragma once

#include <QStringList>

#include <string>
#include <vector>

// Lists of Qt's strings and of plain UTF-8 strings, for the calls between Qt code and the plain cores.
namespace tarn {

inline std::vector<std::string> toStdStrings(const QStringList &list)
{
    std::vector<std::string> strings;
    strings.reserve(std::size_t(list.size()));
    for (const QString &s : list)
        strings.push_back(s.toStdString());
    return strings;
}

inline QStringList toQStringList(const std::vector<std::string> &strings)
{
    QStringList list;
    list.reserve(qsizetype(strings.size()));
    for (const std::string &s : strings)
        list.append(QString::fromStdString(s));
    return list;
}

} // namespace tarn

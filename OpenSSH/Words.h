#pragma once

#include "OpenSSH/SshArguments.h"

#include <QStringList>

// The argument words of a run between Qt's lists and the plain ones the argument reading takes.
namespace tarn::openssh {

inline Words toWords(const QStringList &list)
{
    Words words;
    words.reserve(std::size_t(list.size()));
    for (const QString &s : list)
        words.push_back(s.toStdString());
    return words;
}

inline QStringList toStringList(const Words &words)
{
    QStringList list;
    list.reserve(qsizetype(words.size()));
    for (const std::string &s : words)
        list.append(QString::fromStdString(s));
    return list;
}

} // namespace tarn::openssh

#pragma once

#include "Misc/JsonWriter.h"

#include <QByteArray>
#include <QString>

namespace tarn {

class Profile;

namespace backup {

// The name of the file at `path`, as titles and messages show it.
QString fileName(const QString &path);

// The export file's document, written as it goes (a tree of JSON values for thousands of profiles cost four times
// the writing): the head when made, then the profiles in the order added, in as many calls as suit the caller.
class ExportDocument
{
public:
    // The document of the program `identifier` at `version`, with room for about `profiles` profiles.
    ExportDocument(const QString &identifier, const QString &version, qsizetype profiles);
    ExportDocument(const ExportDocument &) = delete;
    ExportDocument &operator=(const ExportDocument &) = delete;

    void add(const Profile &profile);
    // Closes the document; nothing is added after.
    void finish();
    // The document's bytes; whole once finished.
    const QByteArray &bytes() const { return m_data; }

private:
    QByteArray m_data;
    JsonWriter m_writer;
};

} // namespace backup

} // namespace tarn

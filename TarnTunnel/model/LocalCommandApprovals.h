#pragma once

#include "TarnTunnel/model/ProfileModel.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace tarn {

class Profile;

// One ssh option that makes ssh run or load a program on this computer, with the value ssh would get.
struct LocalCommandOption
{
    QString name;
    QString value;

    friend bool operator==(const LocalCommandOption &, const LocalCommandOption &) = default;
};
using LocalCommandOptions = QList<LocalCommandOption>;

// "Name value" as an ssh config line says it, for the user to read: control and invisible format characters of the
// value show as <U+XXXX>, so that nothing in it hides or looks like another line.
QString displayText(const LocalCommandOption &option);

// The options among `options` (those that reach ssh) that make ssh run or load a program here: ProxyCommand,
// LocalCommand, KnownHostsCommand, PKCS11Provider, SecurityKeyProvider and XAuthLocation, in name order. Left out:
// a value with which ssh runs nothing ("none", the built-in key provider), LocalCommand when PermitLocalCommand is
// off and XAuthLocation when ForwardX11 is off (command-line options win over the config files).
LocalCommandOptions localCommandOptions(const TextDictionary &options);
// The same for the options of `profile` that the catalogue passes on to ssh (`knownOptions`).
LocalCommandOptions localCommandOptions(const Profile &profile, const QStringList &knownOptions);
// With the program's catalogue.
LocalCommandOptions localCommandOptions(const Profile &profile);
// Those of `options` whose value none of `earlier` holds under the option's name (in any case): the values set since
// those dictionaries were read.
LocalCommandOptions changedSince(const LocalCommandOptions &options, const QList<TextDictionary> &earlier);

// The values of those options that the user has confirmed on this machine: typed in the editor, or allowed when a
// connect asked. A value that came from outside (an import, a paste, a drop, another machine through the sync
// folder) is run only once it is confirmed here. The record is kept per machine in a file beside the preferences,
// never in the profile store, and is keyed by option name and value, so a duplicate or a re-import of the same
// values is not asked about again. Main thread only.
class LocalCommandApprovals
{
public:
    // The instance over `Paths::localCommandApprovalsFile()`, as Paths gives it at each use.
    static LocalCommandApprovals &shared();

    // Over the file at `path`; an empty path follows Paths.
    explicit LocalCommandApprovals(QString path = {});

    QString filePath() const;

    bool isConfirmed(const LocalCommandOption &option) const;
    // Those of `options` that are not confirmed, in their order.
    LocalCommandOptions unconfirmed(const LocalCommandOptions &options) const;
    LocalCommandOptions unconfirmed(const Profile &profile) const;

    // Records the values as confirmed: at once for this run, and in the file for later ones. False, with a warning,
    // when the file could not be written. A file that cannot be read is kept beside it as "<file>.unreadable".
    bool confirm(const LocalCommandOptions &options);
    // The profile's values as they are now.
    bool confirm(const Profile &profile);

private:
    using Key = std::pair<QString, QString>;
    // The file's entries; false when it exists but cannot be read as a record.
    bool read(QSet<Key> &entries) const;

    QString m_path;
    // Confirmed in this run: they stay confirmed even when the file could not be written.
    QSet<Key> m_confirmedNow;
};

} // namespace tarn

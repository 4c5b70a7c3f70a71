#pragma once

#include "Platform/ObjectStore/FetchRequest.h"
#include "Platform/ObjectStore/ManagedObject.h"
#include "TarnTunnel/model/MirrowenSyncable.h"
#include "TarnTunnel/model/ProfileModel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarn::ostore {
class Context;
}

namespace tarn {

class Forwarding;
class Tag;

// How ssh picks the address family; the ssh arguments turn these into "-4", "-6" and nothing.
enum class AddressFamilyType { inet = 0, inet6 = 1, any = 2 };

// The ssh client's log levels a profile offers: the positions of "INFO", "DEBUG1", "DEBUG2", "DEBUG3".
enum class LogLevel { info = 0, debug1 = 1, debug2 = 2, debug3 = 3 };

// One tunnel profile: host, user, authentication, ssh options, run settings and the terminal settings shared with
// the sibling terminal application. Every key below is also reachable by name through value()/setValue(), and
// observers of a stored key hear about the keys derived from it.
//
// Operations that take an optional context use, without one, the view context of `ProfileStack::shared()` for
// the class operations and the profile's own context for the instance operations (which is the view context for
// the profiles of the view). Every fetch includes the unsaved changes of its context; a failed fetch counts as
// one that found nothing.
class Profile : public SyncableObject
{
public:
    static QString entityName();
    // Entity "Profile", no predicate, no sort.
    static ostore::FetchRequest fetchRequest();

    // The address of the sibling terminal's local-shell profile, which no tunnel query lists.
    static constexpr char localShellAddress[] = "/dev/tty";
    // The priority of a pinned profile, the largest 16-bit value.
    static constexpr qint16 pinnedPriority = 32767;

    void awakeFromInsert() override;

    // Stored attributes.
    QString name() const;
    void setName(const QString &name);
    QString address() const;
    void setAddress(const QString &address);
    qint32 port() const;
    void setPort(qint32 port);
    QString user() const;
    void setUser(const QString &user);
    QString note() const;
    void setNote(const QString &note);
    qint16 priority() const;
    void setPriority(qint16 priority);
    bool autoConnect() const;
    void setAutoConnect(bool on);
    qint16 retryAttempts() const;
    void setRetryAttempts(qint16 attempts);
    bool logToFile() const;
    void setLogToFile(bool on);
    QString logFilePath() const;
    void setLogFilePath(const QString &path);
    QString privateKeyName() const;
    void setPrivateKeyName(const QString &name);
    QString certificateName() const;
    void setCertificateName(const QString &name);
    // The files of the chosen key and certificate in the identity folders of the group's container; empty without
    // a name, and for a name that is no plain file name, so that a name from outside never points elsewhere.
    QUrl privateKeyURL() const;
    QUrl certificateURL() const;

    // Relationships, unordered; the ordered views are sortedForwardings() and sortedTags().
    std::vector<Forwarding *> forwardings() const;
    std::vector<Tag *> tags() const;
    void addTagsObject(Tag *tag);
    void removeTagsObject(Tag *tag);

    // Priority 32767; setting it stores 32767 or 0, whatever the priority was.
    bool pinned() const;
    void setPinned(bool pinned);

    // --- ssh options ---

    // The ssh options, option name to value text: the only way to the stored options. Reading stores an empty
    // dictionary when there is none; writing replaces the stored dictionary whole.
    TextDictionary safeOptions();
    void setSafeOptions(const TextDictionary &options);

    // "AddressFamily": "any" when missing. Writing "ipv4"/"ipv6" (any case) stores "inet"/"inet6", any other
    // text as it is; none leaves the key as it is.
    std::optional<QString> addressFamily() const;
    void setAddressFamily(const std::optional<QString> &family);
    AddressFamilyType addressFamilyType() const;
    void setAddressFamilyType(AddressFamilyType type);
    // Text options: the stored text or none; writing a text (an empty one too) stores it, none removes the key.
    std::optional<QString> bindAddress() const;
    void setBindAddress(const std::optional<QString> &address);
    std::optional<QString> identityFile() const;
    void setIdentityFile(const std::optional<QString> &file);
    std::optional<QString> proxyJump() const;
    void setProxyJump(const std::optional<QString> &jump);
    std::optional<QString> remoteCommand() const;
    void setRemoteCommand(const std::optional<QString> &command);
    // Yes/no options: true only for exactly "yes"; written as "yes" or "no".
    bool compression() const;
    void setCompression(bool on);
    bool userNotification() const;
    void setUserNotification(bool on);
    bool forwardAgent() const;
    void setForwardAgent(bool on);
    // "LogLevel": one of "INFO", "DEBUG1", "DEBUG2", "DEBUG3" (exactly); anything else reads as info.
    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);
    // The level as "Info", "Debug1", ...; writing looks the text up ignoring case, "INFO" when it is not a level.
    QString logLevelLabel() const;
    void setLogLevelLabel(const QString &label);

    // The log file: logFilePath when set, else "<name or No Name>.log" in the tunnel log folder, with the home
    // folder written as "~".
    QString currentLogFilePath() const;

    // The forwardings by ascending priority (only the enabled ones with `enabledOnly`).
    std::vector<Forwarding *> sortedForwardings(bool enabledOnly) const;
    // The tags by name, plain comparison.
    std::vector<Tag *> sortedTags() const;
    // The names of sortedTags(), tags without a name left out.
    QStringList tagNames() const;

    // --- names, duplication, tags ---

    // False when another tunnel profile of the context has exactly this name.
    bool isNameAvailable(const QString &name, ostore::Context *context = nullptr) const;
    // `name` when available, else the first available of "name 2", "name 3", ...
    QString uniqueName(const QString &name, ostore::Context *context = nullptr) const;
    // A copy inserted into `context` (not saved): a new uuid, the other attributes, new forwardings in the same
    // order, the same tags (those the context has), and a unique name ending with " Copy".
    Profile *duplicate(ostore::Context &context) const;
    // The tags become the tags of these names, missing ones created in the context.
    void setTags(const QStringList &names, ostore::Context *context = nullptr);

    // --- queries (entity "Profile", sorted by sortDescriptors()) ---

    // Priority descending, then name ascending (localized, case-insensitive): the order of every profile list.
    static const std::vector<ostore::SortDescriptor> &sortDescriptors();
    // "address" is not "/dev/tty".
    static ostore::Predicate tunnelPredicate();
    // Every tunnel profile, not executed.
    static ostore::FetchRequest tunnelQuery();
    // None when the fetch fails.
    static std::optional<std::vector<Profile *>> allTunnels(ostore::Context *context = nullptr);
    static Profile *named(const QString &name, ostore::Context *context = nullptr);
    static Profile *withUUID(const QUuid &uuid, ostore::Context *context = nullptr);
    static std::optional<std::vector<Profile *>> withUUIDs(const QList<QUuid> &uuids,
                                                           ostore::Context *context = nullptr);
    static std::optional<std::vector<Profile *>> untagged(ostore::Context *context = nullptr);
    static std::optional<std::vector<Profile *>> autoConnectQuery(ostore::Context *context = nullptr);
    // The whole name, address, port, user or note, a forwarding's note, addresses or ports, or a tag's name
    // matches `pattern`, ignoring case and diacritics. A pattern that does not compile matches nothing.
    static ostore::Predicate searchPredicate(const QString &pattern);

    // --- terminal settings of the sibling terminal ("shellOptions") ---

    // "DeclareTerminalAs", "xterm-256color" when missing.
    QString declareTerminalAs() const;
    void setDeclareTerminalAs(const QString &type);
    // "IconName", "default" when missing.
    QString iconName() const;
    void setIconName(const QString &name);
    // "CloseOnExit" as a tag: "never" 1000, "onlyExitedCleanly" 1001, "always" 1002 (1000 for anything else).
    static constexpr int closeOnExitNever = 1000;
    static constexpr int closeOnExitOnlyExitedCleanly = 1001;
    static constexpr int closeOnExitAlways = 1002;
    int closeOnExitTag() const;
    void setCloseOnExitTag(int tag);
    // Yes/no settings: true only for exactly "yes"; the default when the key is missing.
    bool deleteSendsControlH() const;
    void setDeleteSendsControlH(bool on);
    bool allowApplicationKeypad() const;
    void setAllowApplicationKeypad(bool on);
    bool shouldSetLocale() const;
    void setShouldSetLocale(bool on);
    bool runCommandInsideShell() const;
    void setRunCommandInsideShell(bool on);
    // Setting true pins the profile too; setting false leaves the pin.
    bool isDefaultProfile() const;
    void setIsDefaultProfile(bool on);
    // The text or none; none removes the key.
    std::optional<QString> workingDirectory() const;
    void setWorkingDirectory(const std::optional<QString> &path);
    std::optional<QString> runCommand() const;
    void setRunCommand(const std::optional<QString> &command);
    // The address is exactly "/dev/tty".
    bool isLocalShell() const;

    // The transfer histories (newest first), kept as compact JSON arrays of at most 20 texts.
    static constexpr int historyLimit = 20;
    QStringList ordinaryUploadHistory() const;
    void setOrdinaryUploadHistory(const QStringList &paths);
    QStringList ordinaryDownloadHistory() const;
    void setOrdinaryDownloadHistory(const QStringList &paths);

    static const QStringList &builtinTermTypes();
    // "default" first, then the icons in code-point order.
    static const QStringList &builtinIconNames();

private:
    TextDictionary optionsRead() const;
    std::optional<QString> option(const QString &key) const;
    void setOption(const QString &key, const std::optional<QString> &value);
    TextDictionary shellOptionsRead() const;
    void setShellOption(const QString &key, const std::optional<QString> &value);
    QStringList history(const QString &key) const;
    void setHistory(const QString &key, const QStringList &paths);
};

} // namespace tarn

#pragma once

#include "CoreDataExt/Import.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Profiles, forwardings and tags taken back from their JSON form (the export file, host records of the sibling
// terminal application, pasted profiles), with the question asked when an entry matches a stored profile.
namespace tarn {

// The duplicate question's window: the user's answer ends its modal run; the UI supplies the real window, tests a
// scripted one.
class ImportingAlert
{
public:
    // The codes with which the modal run ends.
    static constexpr int replace = 1;
    static constexpr int skip = 0;
    static constexpr int keepBoth = -1002;

    virtual ~ImportingAlert() = default;
    // Shows `question` and waits for the answer.
    virtual int runModal(const QString &question) = 0;
    // The "apply to all" check box, read once the run has ended.
    virtual bool applyToAll() const = 0;
};

// Makes the window for one question. Without one installed every duplicate is skipped, so nothing stored is
// overwritten unasked.
using ImportingAlertFactory = std::function<std::unique_ptr<ImportingAlert>()>;
void setImportingAlertFactory(ImportingAlertFactory factory);

// What the imports of the run have counted and answered; the backup import resets it before it starts.
struct ImportState
{
    int added = 0;
    int replaced = 0;
    int skipped = 0;
    // Why entries were refused, one line each naming the entry.
    QStringList problems;
    int rememberedAnswer = ImportingAlert::skip;
    std::optional<bool> applyToAll;
};

ImportState &importState();
void resetImportState();

// Asks whether the entry replaces the stored profile it matches, named `storedName` (the entry's name when empty);
// the answer and the check box are left in importState().
void askForDuplicate(const QJsonValue &entry, const QString &storedName = {});

// Why an entry is not imported, or nothing when it is importable: "name" must be a text, "address" (or else
// "ssh_host") a text other than the local shell's and "forwardings" an array, and every port and numeric ssh option that the entry gives the
// profile and its forwardings must be one that ssh accepts (SSHValueCheck.h); a non-number profile "port" is
// refused too. Forwarding elements that the import passes over are not looked at.
std::optional<QString> importEntryProblem(const QJsonValue &entry);
bool isImportableProfileEntry(const QJsonValue &entry);

// A host record of the sibling terminal application applied to `profile`; "forwardings" is left to the caller.
void applyImportedFields(Profile &profile, const QJsonObject &record);

struct ImportUnderWay;

// Imports entries as profiles into `context` (not saved), in parts, so that a long import can tell how far it got
// and stop between parts: new ones are added, one matching a stored uuid is replaced, skipped or kept as an additional
// profile as the duplicate question decides. The context's thread only.
class ProfileEntriesImport
{
public:
    // Once `questionsStopped` holds (the import is being given up), a duplicate asks no question: the import stops
    // with an error instead.
    ProfileEntriesImport(ostore::Context &context, const QJsonArray &entries,
                         const std::atomic<bool> *questionsStopped = nullptr);
    ~ProfileEntriesImport();
    ProfileEntriesImport(const ProfileEntriesImport &) = delete;
    ProfileEntriesImport &operator=(const ProfileEntriesImport &) = delete;

    // Imports up to `count` further entries (the entries answered "keep both" come last); true while some remain.
    // Throws the store's error when a fetch fails; what was imported before stays in the context.
    bool importNext(int count);
    // The entries handled so far, of all (an entry answered "keep both" counts twice).
    qsizetype done() const;
    qsizetype total() const;
    // The profiles added or replaced so far.
    int imported() const { return m_imported; }

private:
    ostore::Context &m_context;
    std::vector<QJsonValue> m_entries;
    std::vector<QJsonValue> m_keptBoth;
    std::unique_ptr<ImportUnderWay> m_underWay;
    qsizetype m_total = 0;
    qsizetype m_next = 0;
    qsizetype m_keptNext = 0;
    int m_imported = 0;
};

// Pasted or dropped profiles: an entry whose uuid names a stored tunnel profile gives a duplicate of it, any other
// entry is imported under a name no saved tunnel profile has ("name 2", "name 3", ...). Each resulting profile gets
// `tag` when one is given. Nothing is saved.
void insertPasted(const QJsonArray &entries, ostore::Context &context, Tag *tag = nullptr);

} // namespace tarn

// The import roles of the entities, each reading a JSON value.
template<>
struct tarn::coredata::ImportTraits<tarn::Profile>
{
    using Source = QJsonValue;
    using UniqueIDType = QUuid;
    static QString uniqueKeyPath();
    // The entry's uuid, or a fresh one so that an entry without a valid uuid is always new.
    static std::optional<QUuid> uniqueKey(const Source &source, Context &context);
    static QUuid uniqueKeyValue(const Profile &profile);
    static void setUniqueKeyValue(Profile &profile, const QUuid &uuid);
    static bool canInsert(const Source &source, Context &context);
    static bool canUpdate(const Source &source, Context &context);
    static void populate(Profile &profile, const Source &source, Context &context);
    static void merge(Profile &profile, const Source &source, Context &context);
};

template<>
struct tarn::coredata::ImportTraits<tarn::Forwarding>
{
    using Source = QJsonValue;
    static bool canInsert(const Source &source, Context &context);
    static void populate(Forwarding &forwarding, const Source &source, Context &context);
};

template<>
struct tarn::coredata::ImportTraits<tarn::Tag>
{
    using Source = QJsonValue;
    using UniqueIDType = QString;
    static QString uniqueKeyPath();
    static std::optional<QString> uniqueKey(const Source &source, Context &context);
    static bool canInsert(const Source &source, Context &context);
    static bool canUpdate(const Source &, Context &) { return true; }
    static void populate(Tag &tag, const Source &source, Context &context);
    static void merge(Tag &tag, const Source &source, Context &context);
};

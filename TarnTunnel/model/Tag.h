#pragma once

#include "Platform/ObjectStore/FetchRequest.h"
#include "Platform/ObjectStore/ManagedObject.h"
#include "Platform/ObjectStore/ResultsController.h"
#include "TarnTunnel/model/MirrowenSyncable.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

namespace tarn {

class Profile;

// A label that groups profiles. Tags may nest (parent and children), which only the tag pane uses.
class Tag : public SyncableObject
{
public:
    static QString entityName();
    // Entity "Tag", no predicate, no sort.
    static ostore::FetchRequest fetchRequest();

    QString name() const;
    void setName(const QString &name);

    std::vector<Profile *> profiles() const;
    Tag *parent() const;
    void setParent(Tag *parent);
    std::vector<Tag *> children() const;

    // The tag's profiles by ascending priority (unlike the profile lists).
    std::vector<Profile *> sortedProfiles() const;

    // Name ascending, localized and case-insensitive: the order of every tag list and menu.
    static const std::vector<ostore::SortDescriptor> &sortDescriptors();

    // The first tag named exactly `name` once blanks and tabs are trimmed from its ends; over the view context
    // when none is given. Nothing when none matches or the fetch fails.
    static Tag *named(const QString &name, ostore::Context *context = nullptr);
    // The tag with this uuid; over the view context when none is given. Nothing for the null uuid, when none has it
    // or when the fetch fails.
    static Tag *withUUID(const QUuid &uuid, ostore::Context *context = nullptr);
    // Whether no other tag has exactly this name (untrimmed, case-sensitive); true when the fetch fails. Over
    // the tag's own context when none is given.
    bool isNameAvailable(const QString &name, ostore::Context *context = nullptr) const;

    // The one comparison of tag names that people type (the tag pane's rename, the editor's tag field): letter case
    // does not count, so "Work" and "work" name one tag.
    // The first tag in the tag order whose name equals `name`, ignoring case, once blanks and tabs are trimmed from
    // its ends; over the view context when none is given. Nothing when none matches or the fetch fails.
    static Tag *namedIgnoringCase(const QString &name, ostore::Context *context = nullptr);
    // Whether no tag other than `except` (none: every tag counts) has this name, ignoring case (untrimmed); true
    // when the fetch fails. Over `context`, else the context of `except`, else the view context.
    static bool isNameAvailableIgnoringCase(const QString &name, const Tag *except, ostore::Context *context = nullptr);

    // Every tag in the tag order, not yet fetched; over the view context when none is given.
    static std::unique_ptr<ostore::ResultsController> resultsController(ostore::Context *context = nullptr);
};

} // namespace tarn

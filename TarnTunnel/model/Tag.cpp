/*
 * Implements the tag accessors over stored keys and the tag lookups as fetches. A lookup given no
 * context runs over the one chosen by `contextOrView`. A store error never escapes: a lookup then
 * answers nullptr, and an availability test answers true. Case-insensitive lookups fetch every tag
 * and compare the names in memory.
 */
#include "TarnTunnel/model/Tag.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"

namespace tarn {

using ostore::CompareOp;
using ostore::Predicate;
using ostore::SortDescriptor;

namespace {

// Blanks and tabs, not line breaks.
QString trimmedOfBlanks(const QString &text)
{
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Example: " \tWork\n " skips the space and tab at the front, drops the final space, and stops
    // at the line break, which gives "Work\n".
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString Tag::entityName()
{
    return QStringLiteral("Tag");
}

ostore::FetchRequest Tag::fetchRequest()
{
    return {entityName(), {}, {}, 0, 0};
}

QString Tag::name() const
{
    return stored::text(*this, key::name);
}

void Tag::setName(const QString &name)
{
    stored::setText(*this, key::name, name);
}

std::vector<Profile *> Tag::profiles() const
{
    return objectsOf<Profile>(toMany(key::profiles));
}

Tag *Tag::parent() const
{
    return dynamic_cast<Tag *>(toOne(key::parent));
}

void Tag::setParent(Tag *parent)
{
    setToOne(key::parent, parent);
}

std::vector<Tag *> Tag::children() const
{
    return objectsOf<Tag>(toMany(key::children));
}

std::vector<Profile *> Tag::sortedProfiles() const
{
    std::vector<ostore::ManagedObject *> objects = toMany(key::profiles);
    // Sorts this copy of the to-many list by ascending priority, plain comparison, before casting
    // each object to Profile.
    ostore::sortObjects(objects, {{key::priority, true, SortDescriptor::Comparison::Plain}});
    return objectsOf<Profile>(objects);
}

const std::vector<SortDescriptor> &Tag::sortDescriptors()
{
    static const std::vector<SortDescriptor> descriptors{
        {key::name, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}};
    return descriptors;
}

Tag *Tag::named(const QString &name, ostore::Context *context)
{
    try {
        // Only the query is trimmed; the stored names are compared exactly, case-sensitive.
        return coredata::fetchFirst<Tag>(contextOrView(context),
                                         Predicate::Cmp(key::name, CompareOp::Equal, trimmedOfBlanks(name)));
    } catch (const ostore::StoreError &) {
        return nullptr;
    }
}

Tag *Tag::withUUID(const QUuid &uuid, ostore::Context *context)
{
    if (uuid.isNull())
        return nullptr;
    try {
        return coredata::fetchFirst<Tag>(contextOrView(context), Predicate::Cmp(key::uuid, CompareOp::Equal, uuid));
    } catch (const ostore::StoreError &) {
        return nullptr;
    }
}

bool Tag::isNameAvailable(const QString &name, ostore::Context *context) const
{
    ostore::Context *own = context ? context : this->context();
    // A tag with no context and none given finds nothing to clash with, so every name counts as
    // free.
    if (!own)
        return true;
    // The uuid test leaves this tag out, so its own current name is reported as available.
    Predicate predicate = Predicate::And({Predicate::Cmp(key::name, CompareOp::Equal, name),
                                          Predicate::Cmp(key::uuid, CompareOp::NotEqual, value(key::uuid))});
    try {
        return coredata::fetchFirst<Tag>(*own, predicate) == nullptr;
    } catch (const ostore::StoreError &) {
        return true;
    }
}

Tag *Tag::namedIgnoringCase(const QString &name, ostore::Context *context)
{
    const QString wanted = trimmedOfBlanks(name);
    try {
        // The fetch is sorted by the tag order, so among names that differ only in case the first
        // in that order wins.
        for (Tag *tag : coredata::fetchAll<Tag>(contextOrView(context), Predicate::True(), sortDescriptors())) {
            if (tag->name().compare(wanted, Qt::CaseInsensitive) == 0)
                return tag;
        }
    } catch (const ostore::StoreError &) {
    }
    return nullptr;
}

bool Tag::isNameAvailableIgnoringCase(const QString &name, const Tag *except, ostore::Context *context)
{
    // A null here becomes the view context through `contextOrView`.
    ostore::Context *own = context ? context : (except && except->context() ? except->context() : nullptr);
    try {
        for (Tag *tag : coredata::fetchAll<Tag>(contextOrView(own), Predicate::True())) {
            // `name` is not trimmed here, unlike namedIgnoringCase: "work " against a stored
            // "Work" does not clash, so it reports true.
            if (tag != except && tag->name().compare(name, Qt::CaseInsensitive) == 0)
                return false;
        }
    } catch (const ostore::StoreError &) {
    }
    return true;
}

std::unique_ptr<ostore::ResultsController> Tag::resultsController(ostore::Context *context)
{
    ostore::FetchRequest request{entityName(), Predicate::True(), sortDescriptors(), 0, 0};
    return std::make_unique<ostore::ResultsController>(contextOrView(context), std::move(request));
}

} // namespace tarn

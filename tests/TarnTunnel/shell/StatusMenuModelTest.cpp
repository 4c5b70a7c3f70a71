// What the tray menu lists for a store: tags with their tunnels, the untagged ones, and the menu titles.
#include "TarnTunnel/shell/StatusMenuModel.h"

#include "Platform/ObjectStore/Context.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "TarnTunnel/shell/TrayAdapter.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/shell/ShellFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarn;

namespace {

// One entry as text: "A", "work[Connect All…: B, A]", "Untagged[C]".
QString describe(const StatusMenuEntry &entry)
{
    // A profile entry is rendered through menuTitle without the status-notifier path, so "&" comes
    // out doubled; the last table row expects "A & B" as "A && B". Tag and untagged entries
    // recurse into their children.
    if (entry.kind == StatusMenuEntry::Kind::profile)
        return menuTitle(entry.displayName(), false);
    QStringList children;
    for (const StatusMenuEntry &child : entry.children)
        children.append(describe(child));
    // The children are joined with ", " inside brackets, so a tag with no listed children reads
    // "local[]".
    return entry.displayName() + u'[' + children.join(u", ") + u']';
}

class StatusMenuModelTest : public test::ShellStoreTest
{
protected:
    // Each table row starts from an empty store: every Profile and Tag object is fetched, deleted,
    // and then saved once.
    void clearStore()
    {
        for (const QString &entity : {Profile::entityName(), Tag::entityName()}) {
            for (ostore::ManagedObject *object : view().fetch(ostore::FetchRequest{entity, {}, {}, 0, 0}))
                view().deleteObject(object);
        }
        view().save();
    }

    QStringList entries()
    {
        QStringList described;
        // statusMenuEntries reads both the view context and the sessions, so makeSessions must
        // have run before this is called.
        for (const StatusMenuEntry &entry : statusMenuEntries(view(), *sessions))
            described.append(describe(entry));
        return described;
    }
};

TEST_F(StatusMenuModelTest, EntriesFollowTheStoreTable)
{
    struct Row
    {
        const char *store;
        std::function<void()> fill;
        QStringList expected;
    };
    // Within a tag, tunnels follow the second argument given to tunnel(): B with 1 comes before A
    // with 2. Tags sort by name ignoring case, so "Alpha" precedes "beta". A tag with no profiles
    // ("empty") is not listed.
    const Row rows[] = {
        {"no tags, no tunnels", [] {}, {}},
        {"no tags, tunnels A and B",
         [this] {
             tunnel(u"A"_qs, 2);
             tunnel(u"B"_qs, 1);
         },
         {u"A"_qs, u"B"_qs}},
        {"tag work {A prio 2, B prio 1}, untagged C",
         [this] {
             Tag *work = addTag(u"work"_qs);
             tunnel(u"A"_qs, 2)->addTagsObject(work);
             tunnel(u"B"_qs, 1)->addTagsObject(work);
             tunnel(u"C"_qs);
         },
         {u"work[B, A]"_qs, u"Untagged[C]"_qs}},
        {"A in tags x and y",
         [this] {
             Profile *a = tunnel(u"A"_qs);
             a->addTagsObject(addTag(u"y"_qs));
             a->addTagsObject(addTag(u"x"_qs));
         },
         {u"x[A]"_qs, u"y[A]"_qs}},
        {"a tag holding only the local shell profile",
         [this] {
             // The local shell profile is not listed, but the tag holding it still appears, with
             // no children.
             addProfile(u"Shell"_qs, QLatin1String(Profile::localShellAddress))->addTagsObject(addTag(u"local"_qs));
         },
         {u"local[]"_qs}},
        {"an empty tag, tags by name ignoring case",
         [this] {
             addTag(u"empty"_qs);
             tunnel(u"A"_qs)->addTagsObject(addTag(u"beta"_qs));
             tunnel(u"B"_qs)->addTagsObject(addTag(u"Alpha"_qs));
         },
         {u"Alpha[B]"_qs, u"beta[A]"_qs}},
        {"names with marks and none",
         [this] {
             tunnel(u"A & B"_qs, 3);
             tunnel(u"db_prod"_qs, 2);
             // A null name shows as "Unnamed" and keeps its place in the order.
             tunnel(QString(), 1);
         },
         {u"A && B"_qs, u"db_prod"_qs, u"Unnamed"_qs}},
    };
    // The steps run in this order: fill, save, then makeSessions, so every saved profile gets a
    // session. Resetting the sessions and records afterwards keeps one row's sessions out of the
    // next row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.store);
        clearStore();
        row.fill();
        view().save();
        makeSessions();
        EXPECT_EQ(entries(), row.expected);
        sessions.reset();
        records.clear();
    }
}

TEST_F(StatusMenuModelTest, AProfileNotSavedYetHasNoSessionAndIsNotListed)
{
    tunnel(u"saved"_qs);
    view().save();
    makeSessions();
    // This profile is inserted after the sessions exist and is never saved. Even after pending
    // events run, it has no session and stays unlisted.
    tunnel(u"inserted"_qs);
    tarn::test::processEvents();
    EXPECT_EQ(entries(), QStringList{u"saved"_qs});
}

TEST_F(StatusMenuModelTest, ATagWithoutANameIsTheUnnamedTag)
{
    tunnel(u"A"_qs)->addTagsObject(addTag(QString()));
    view().save();
    makeSessions();
    // An empty tag name falls back to "Unnamed Tag", just as an empty profile name falls back to
    // "Unnamed".
    EXPECT_EQ(entries(), QStringList{u"Unnamed Tag[A]"_qs});
}

TEST_F(StatusMenuModelTest, NamesShowTheirControlAndDirectionCharactersWrittenOut)
{
    tunnel(u"evil \u202egpj.exe"_qs)->addTagsObject(addTag(u"line\nbreak"_qs));
    view().save();
    makeSessions();
    // U+000A and U+202E are written out as "<U+XXXX>" in both tag and profile names. The raw
    // characters never reach the menu.
    EXPECT_EQ(entries(), QStringList{u"line<U+000A>break[evil <U+202E>gpj.exe]"_qs});
}

TEST(MenuTitle, MarksAreDoubledAsThePathNeeds)
{
    struct Row
    {
        const char *name;
        bool statusNotifier;
        const char *expected;
    };
    // Without the status notifier, only "&" is doubled. With it, "_" is doubled as well, so "&_"
    // becomes "&&__".
    const Row rows[] = {
        {"A & B", false, "A && B"},       {"A & B", true, "A && B"},     {"A && B", false, "A &&&& B"},
        {"db_prod", false, "db_prod"},    {"db_prod", true, "db__prod"}, {"db__prod", true, "db____prod"},
        {"&_", true, "&&__"},             {"plain", true, "plain"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(menuTitle(QString::fromUtf8(row.name), row.statusNotifier), QString::fromUtf8(row.expected));
    }
}

// The labels our tray item hands a host: a title as the menu shows it, with "_" marking its key and a "_" of the
// name doubled, so that the host shows the name as it reads.
TEST(MenuTitle, TheTrayItemHandsTheHostTheNameAsItReads)
{
    struct Row
    {
        const char *text;
        bool isName; // a profile's or tag's name (through menuTitle), else a menu text with its key marked
        const char *label;
    };
    const Row rows[] = {
        {"A & B", true, "A & B"},          {"R&&D", true, "R&&D"},
        {"db_prod", true, "db__prod"},     {"&_", true, "&__"},
        {"Connect A&ll", false, "Connect A_ll"}, {"&Quit Tarn_Tunnel", false, "_Quit Tarn__Tunnel"},
        {"trailing &", false, "trailing &"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QString text = QString::fromUtf8(row.text);
        // Names go through menuTitle first. dbusLabel then turns the "&&" back into "&" and leaves
        // a doubled "_" as "__", so "R&&D" (menuTitle "R&&&&D") ends as "R&&D".
        if (row.isName)
            text = menuTitle(text, false);
        // In a menu text, a single "&" marks the key and becomes "_". Any "_" is doubled, and a
        // trailing "&" with nothing after it is left as is.
        EXPECT_EQ(StatusNotifierTray::dbusLabel(text), QString::fromUtf8(row.label));
    }
}

} // namespace

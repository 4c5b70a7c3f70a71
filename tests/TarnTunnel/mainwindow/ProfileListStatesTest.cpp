// The profile list's gallery states, built on a store like the gallery's: each shows what it is named for (its
// sections, selection, rows or menu), and the refusal state asks its question. Their pictures are the gallery
// program's to draw.
#include "tests/gallery/states/ProfileListStates.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/support/ScriptedPrompter.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>

using namespace tarn;

namespace {

class ProfileListStatesTest : public tarn::testing::ProfileStoreTest
{
protected:
    // Adds two tags and six profiles and then saves once, so that every state built later from the
    // same store starts from these rows: two pinned, four unpinned, and three of the unpinned ones
    // tagged.
    void fill()
    {
        Tag *prod = addTag(QStringLiteral("production"));
        Tag *lab = addTag(QStringLiteral("lab"));
        // Each entry is one profile; an empty user is still set, and a null tag means the profile
        // gets no tag.
        const struct
        {
            const char *name;
            const char *address;
            const char *user;
            bool pinned;
            Tag *tag;
        } rows[] = {
            {"Database (production)", "db.internal.example.net", "ops", true, prod},
            {"Grafana", "monitor.example.net", "", true, nullptr},
            {"Build cache", "10.0.4.12", "ci", false, lab},
            {"IPv6 bastion", "fd00::12", "admin", false, prod},
            {"Lab printer", "printer.lab", "", false, lab},
            {"Web staging", "staging.example.net", "deploy", false, nullptr},
        };
        for (const auto &row : rows) {
            Profile *profile = addProfile(QString::fromUtf8(row.name), QLatin1String(row.address));
            profile->setUser(QLatin1String(row.user));
            profile->setPinned(row.pinned);
            if (row.tag)
                profile->addTagsObject(row.tag);
        }
        view().save();
    }

    // The widget on the screen, as the gallery shows it, with what showing sets in motion done.
    static void shown(QWidget &widget)
    {
        widget.show();
        QCoreApplication::processEvents();
    }

    // The kinds of the list's rows, top down.
    static std::vector<ProfileListModel::RowKind> kinds(const ProfileListWidget &list)
    {
        std::vector<ProfileListModel::RowKind> result;
        for (int row = 0; row < list.model()->rowCount(); ++row)
            result.push_back(list.model()->kind(row));
        return result;
    }

    // The prompter records every question asked and answers from a script; it must be given its
    // answer before the code that asks runs.
    test::ScriptedPrompter prompter;
    AppEvents events;
};

TEST_F(ProfileListStatesTest, EachStateShowsWhatItIsNamedFor)
{
    fill();
    SessionContainer sessions(view());
    const gallery::ListParts parts{stack(), sessions, events};

    // Grafana and Database (production) are the only pinned profiles, so the list should have
    // exactly one pinned header and one unpinned header.
    auto both = gallery::bothSectionsOneSelected(parts, QStringLiteral("Grafana"));
    EXPECT_EQ(tarn::testing::namesOf(both->selectedProfiles()), QStringList{"Grafana"});
    shown(*both);
    const auto bothKinds = kinds(*both);
    EXPECT_EQ(std::count(bothKinds.begin(), bothKinds.end(), ProfileListModel::RowKind::pinnedHeader), 1);
    EXPECT_EQ(std::count(bothKinds.begin(), bothKinds.end(), ProfileListModel::RowKind::unpinnedHeader), 1);

    // Build cache and Lab printer are the only profiles tagged lab, and both are unpinned, so
    // filtering by that tag leaves just these two. The first row is then a hiddenHeader rather
    // than a pinned one.
    auto unpinned = gallery::onlyUnpinned(parts, Tag::named(QStringLiteral("lab"), &view())->uuid());
    EXPECT_EQ(unpinned->model()->kind(0), ProfileListModel::RowKind::hiddenHeader);
    EXPECT_EQ(tarn::testing::namesOf(unpinned->model()->profiles()), (QStringList{"Build cache", "Lab printer"}));
    shown(*unpinned);

    // The two search terms narrow the list together. Three addresses contain example.net, but only
    // staging.example.net also contains staging, so one profile remains.
    auto search = gallery::searchNarrowed(parts, QStringLiteral("example.net staging"));
    EXPECT_EQ(search->model()->profiles().size(), 1u);
    // The second search finds two profiles: Database (production) matches by its name, while IPv6
    // bastion has no "production" in its name or address and matches only through its production
    // tag.
    search = gallery::searchNarrowed(parts, QStringLiteral("production"));
    EXPECT_EQ(search->model()->profiles().size(), 2u);
    shown(*search);

    auto connected = gallery::connectedRow(parts, QStringLiteral("Web staging"));
    EXPECT_EQ(tarn::testing::namesOf(connected->selectedProfiles()), QStringList{"Web staging"});
    shown(*connected);

    // The menu is opened on an unpinned row of the list that shows both sections.
    QMenu *menu = gallery::rowContextMenu(*both, QStringLiteral("Build cache"));
    ASSERT_TRUE(menu);
    for (QAction *action : {both->connectAction(), both->renameAction(), both->deleteAction()})
        EXPECT_TRUE(menu->actions().contains(action)) << action->objectName().toStdString();
    shown(*menu);

    // Renaming Grafana to Build cache would give two profiles the same name, so a conflict alert
    // is expected. Processing events lets the question reach the prompter, which records it and
    // answers with the queued choice 0.
    prompter.answer(0);
    gallery::refuseRename(*both, QStringLiteral("Grafana"), QStringLiteral("Build cache"));
    QCoreApplication::processEvents();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, localized("profile.name.conflict.alert.message"));
}

// fill() is never called here, so the store has no profiles and the list has no rows at all, not
// even headers.
TEST_F(ProfileListStatesTest, TheEmptyListShowsNoRows)
{
    SessionContainer sessions(view());
    auto list = gallery::emptyList({stack(), sessions, events});
    EXPECT_EQ(list->model()->rowCount(), 0);
    shown(*list);
}

} // namespace

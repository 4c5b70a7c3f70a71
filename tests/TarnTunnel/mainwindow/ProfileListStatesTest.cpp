// The profile list's gallery states, built on a store like the gallery's and drawn: each gives a picture with
// something on it, and the refusal state asks its question. TARN_STATES_PNG names a folder to keep the pictures in.
#include "tests/gallery/states/ProfileListStates.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/support/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>

using namespace tarn;

namespace {

class ProfileListStatesTest : public tarn::testing::ProfileStoreTest
{
protected:
    void fill()
    {
        Tag *prod = addTag(QStringLiteral("production"));
        Tag *lab = addTag(QStringLiteral("lab"));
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

    // The widget drawn as shown; kept as a PNG when asked for.
    static QImage drawn(QWidget &widget, const char *name)
    {
        widget.show();
        QCoreApplication::processEvents();
        const QImage image = widget.grab().toImage();
        const QByteArray folder = qgetenv("TARN_STATES_PNG");
        if (!folder.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QLatin1String(name) + QStringLiteral(".png")));
        return image;
    }

    // Some pixel differs from the corner's: the picture is not blank.
    static bool hasContent(const QImage &image)
    {
        if (image.isNull())
            return false;
        const QRgb corner = image.pixel(0, image.height() - 1);
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                if (image.pixel(x, y) != corner)
                    return true;
            }
        }
        return false;
    }

    test::ScriptedPrompter prompter;
    AppEvents events;
};

TEST_F(ProfileListStatesTest, EachStateDraws)
{
    fill();
    SessionContainer sessions(view());
    const gallery::ListParts parts{stack(), sessions, events};

    auto both = gallery::bothSectionsOneSelected(parts, QStringLiteral("Grafana"));
    EXPECT_EQ(tarn::testing::namesOf(both->selectedProfiles()), QStringList{"Grafana"});
    EXPECT_TRUE(hasContent(drawn(*both, "profile-list-both-sections")));

    auto unpinned = gallery::onlyUnpinned(parts, Tag::named(QStringLiteral("lab"), &view())->uuid());
    EXPECT_EQ(unpinned->model()->kind(0), ProfileListModel::RowKind::hiddenHeader);
    EXPECT_TRUE(hasContent(drawn(*unpinned, "profile-list-only-unpinned")));

    auto search = gallery::searchNarrowed(parts, QStringLiteral("example.net staging"));
    EXPECT_EQ(search->model()->profiles().size(), 1u);
    search = gallery::searchNarrowed(parts, QStringLiteral("production"));
    EXPECT_EQ(search->model()->profiles().size(), 2u);
    EXPECT_TRUE(hasContent(drawn(*search, "profile-list-search")));

    auto connected = gallery::connectedRow(parts, QStringLiteral("Web staging"));
    EXPECT_TRUE(hasContent(drawn(*connected, "profile-list-connected-row")));

    QMenu *menu = gallery::rowContextMenu(*both, QStringLiteral("Build cache"));
    ASSERT_TRUE(menu);
    EXPECT_TRUE(hasContent(drawn(*menu, "profile-list-context-menu")));

    prompter.answer(0);
    gallery::refuseRename(*both, QStringLiteral("Grafana"), QStringLiteral("Build cache"));
    QCoreApplication::processEvents();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.message, localized("profile.name.conflict.alert.message"));
}

TEST_F(ProfileListStatesTest, TheEmptyListDraws)
{
    SessionContainer sessions(view());
    auto list = gallery::emptyList({stack(), sessions, events});
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_TRUE(hasContent(drawn(*list, "profile-list-empty")));
}

} // namespace

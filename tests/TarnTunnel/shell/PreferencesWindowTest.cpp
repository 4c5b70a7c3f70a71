/*
 * Tests the shared preferences window and the About window with gtest and QTest. Each preferences
 * case takes its parts from the fixture and opens the window through showShared, which returns the
 * one live window. The fixture's destructor deletes any shared window still open, so no case
 * inherits another's. The cases cover pane titles, keyboard moves between panes, closing by key
 * with the clock's wake-up withdrawn, and centring. The AboutTexts and AboutWindow cases build the
 * About lines from a Bundle and a lookup, and check which labels show and that only one window
 * lives at a time.
 */
#include "PreferencesFixture.h"
#include "TestSupport.h"

#include "Misc/Bundle.h"
#include "Misc/BundleConstants.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/shell/AboutWindow.h"
#include "TarnTunnel/shell/PreferencesWindow.h"
#include "TarnTunnel/shell/SyncPreferencesPane.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tarn;

namespace {

class PreferencesWindowTest : public tarn::testing::PreferencesFixture
{
protected:
    PreferencesWindow::Parts parts()
    {
        // The window needs the fixture's preferences, sync object and container, and a callback
        // that always answers true; a new aggregate is built on each call, so a second showShared
        // gets the same parts.
        return {&preferences, sync.get(), &container, [] { return true; }};
    }
    ~PreferencesWindowTest() override
    {
        // Deleting a null pointer does nothing, so this also holds when a case already closed the
        // window; otherwise the next case's showShared would raise this window instead of building
        // one.
        delete PreferencesWindow::shared();
    }
};

TEST_F(PreferencesWindowTest, OneWindowWithFourPanesOpenedOrRaised)
{
    PreferencesWindow *window = PreferencesWindow::showShared(parts());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), u"Preferences"_qs);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isModal());
    QStringList titles;
    for (int i = 0; i < window->tabs()->count(); ++i)
        titles.append(window->tabs()->tabText(i));
    // The "&" marks each pane's mnemonic letter, which the Alt shortcuts in the keyboard case rely
    // on.
    EXPECT_EQ(titles, (QStringList{u"&General"_qs, u"&Sync"_qs, u"&Identities"_qs, u"&Advanced"_qs}));
    EXPECT_EQ(window->tabs()->currentIndex(), 0);

    // Moving to a pane first shows that the second request reuses the window rather than
    // rebuilding it, since a new window would start on pane 0.
    window->selectPane(PreferencesWindow::Pane::identities);
    EXPECT_EQ(PreferencesWindow::showShared(parts()), window) << "a second request raises the open window";
    EXPECT_EQ(window->tabs()->currentIndex(), 2) << "and keeps its pane";
}

TEST_F(PreferencesWindowTest, EscapeAndCtrlWCloseAndDeleteItAndItsTimer)
{
    // Each shortcut gets a freshly built window, because the previous pass must have deleted the
    // shared one.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // The count taken before opening is the baseline: opening must add exactly one pending
        // wake-up and closing must withdraw it again.
        const std::size_t before = clock.clock().pendingCount();
        QPointer<PreferencesWindow> window = PreferencesWindow::showShared(parts());
        // Shortcut keys reach the window only once it is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_EQ(clock.clock().pendingCount(), before + 1) << "the sync pane's second tick";
        QTest::keySequence(window.data(), keys);
        // The QPointer turns null only when the object is destroyed, so this proves that closing
        // deleted the window and did not merely hide it.
        ASSERT_TRUE(test::waitUntil([&] { return window.isNull(); }));
        EXPECT_EQ(PreferencesWindow::shared(), nullptr);
        EXPECT_EQ(clock.clock().pendingCount(), before) << "no wake-up once it is closed";
    }
}

TEST_F(PreferencesWindowTest, TheKeyboardReachesEveryPaneFromWhereverTheFocusIs)
{
    PreferencesWindow *window = PreferencesWindow::showShared(parts());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_NE(window->focusWidget(), nullptr) << "the keys work before any click";
    QTabWidget *tabs = window->tabs();
    // Each step starts on tab from, gives the keyboard to a control inside that pane and expects
    // tab to. Alt+letter follows the mnemonics, for example Alt+G from 3 goes back to 0; Ctrl+Tab
    // and Ctrl+PageDown move one forward, for example 2 to 3, and Ctrl+Shift+Backtab and
    // Ctrl+PageUp move one back, for example 3 to 2.
    const struct
    {
        QKeySequence keys;
        int from;
        int to;
    } steps[] = {
        {QKeySequence(Qt::ALT | Qt::Key_S), 0, 1},
        {QKeySequence(Qt::ALT | Qt::Key_I), 1, 2},
        {QKeySequence(Qt::ALT | Qt::Key_A), 2, 3},
        {QKeySequence(Qt::ALT | Qt::Key_G), 3, 0},
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 0, 1},
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 2, 3},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), 2, 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1, 2},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), 3, 2},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.keys.toString().toStdString() + " from pane " + std::to_string(step.from));
        tabs->setCurrentIndex(step.from);
        // From inside the pane: its first control in the Tab order has the keyboard.
        QWidget *pane = tabs->widget(step.from);
        // Walks the focus chain from the pane until it finds a visible, enabled descendant that
        // takes Tab focus; coming back to the pane means the chain held no such control.
        QWidget *first = pane->nextInFocusChain();
        while (first != pane
               && !(pane->isAncestorOf(first) && first->isVisible() && first->isEnabled()
                    && (first->focusPolicy() & Qt::TabFocus)))
            first = first->nextInFocusChain();
        ASSERT_NE(first, pane) << "a pane without a control";
        first->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), first);
        // The keys go to a control inside the pane and not to the tab bar, so the shortcuts must
        // work wherever the focus is.
        QTest::keySequence(QApplication::focusWidget(), step.keys);
        EXPECT_EQ(tabs->currentIndex(), step.to);
    }
}

TEST_F(PreferencesWindowTest, ItIsCentredWhenItFirstShows)
{
    PreferencesWindow *window = PreferencesWindow::showShared(parts());
    const QRect screen = window->screen()->availableGeometry();
    // A Manhattan distance of 2 allows rounding, for example a frame centre offset by (1, 1) from
    // the centre of the available area.
    EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST(AboutTexts, LinesFromTheBundleAndTheCatalogue)
{
    Bundle bundle({{QLatin1String(Bundle::shortVersionKey), u"2.5.0"_qs},
                   {QLatin1String(Bundle::releaseDateKey), u"14 December 2026"_qs},
                   {QLatin1String(Bundle::copyrightKey), u"© 2026 The Tarn people"_qs}});
    // Each line is the looked-up label, a space and the value; Special Thanks puts the names on a
    // new line instead.
    const AboutTexts texts = AboutTexts::of(bundle, u"Ana, Bo"_qs, &localizedKey);
    EXPECT_EQ(texts.version, u"Version: 2.5.0"_qs);
    EXPECT_EQ(texts.releaseDate, u"Release Date: 14 December 2026"_qs);
    EXPECT_EQ(texts.copyright, u"© 2026 The Tarn people"_qs);
    EXPECT_EQ(texts.specialThanks, u"Special Thanks:\nAna, Bo"_qs);

    // A catalogue without the labels shows their keys.
    const QTemporaryDir empty;
    // A TextTable over an empty folder has no entries, so text(key) gives back the key itself,
    // which is why the keys appear where the labels would.
    const TextTable table(empty.path());
    const AboutTexts keys = AboutTexts::of(bundle, u"Ana"_qs, [&](const char *key) { return table.text(key); });
    EXPECT_EQ(keys.version, u"about.app.version 2.5.0"_qs);
    EXPECT_EQ(keys.releaseDate, u"about.app.release-date 14 December 2026"_qs);
    EXPECT_EQ(keys.specialThanks, u"about.app.special-thanks\nAna"_qs);

    // Missing values leave their lines empty; a copyright that is no text too.
    const AboutTexts bare =
        AboutTexts::of(Bundle({{QLatin1String(Bundle::copyrightKey), 2026}}), {}, &localizedKey);
    EXPECT_TRUE(bare.version.isEmpty());
    EXPECT_TRUE(bare.releaseDate.isEmpty());
    EXPECT_TRUE(bare.copyright.isEmpty());
    EXPECT_TRUE(bare.specialThanks.isEmpty());

    // The program's own: the build's version.
    EXPECT_EQ(AboutTexts::application().version, u"Version: "_qs + QLatin1String(bundle::shortVersion));
}

TEST(AboutWindow, TitledAfterTheApplicationWithEmptyLinesHidden)
{
    const AboutTexts texts{u"Version: 6.2"_qs, {}, u"© 2026 The Tarn people"_qs, {}};
    QPointer<AboutWindow> window = new AboutWindow(texts);
    window->show();
    EXPECT_EQ(window->windowTitle(), appDisplayName());
    EXPECT_EQ(window->versionLabel()->text(), u"Version: 6.2"_qs);
    EXPECT_TRUE(window->versionLabel()->isVisible());
    EXPECT_TRUE(window->copyrightLabel()->isVisible());
    EXPECT_FALSE(window->releaseDateLabel()->isVisible());
    EXPECT_FALSE(window->specialThanksLabel()->isVisible());
    auto *name = window->findChild<QLabel *>(u"aboutName"_qs);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), appDisplayName());
    window->close();
    ASSERT_TRUE(test::waitUntil([&] { return window.isNull(); })) << "deleted when closed";
}

TEST(AboutWindow, OneAtATime)
{
    // Both requests must return the same window, and closing it with Escape must clear shared(),
    // so the next request builds a new one.
    QPointer<AboutWindow> first = AboutWindow::showShared();
    EXPECT_EQ(AboutWindow::showShared(), first.data());
    EXPECT_TRUE(first->isVisible());
    QTest::keyClick(first.data(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));
    EXPECT_EQ(AboutWindow::shared(), nullptr);
    QPointer<AboutWindow> second = AboutWindow::showShared();
    EXPECT_TRUE(second);
    // No fixture cleans up here, so the second window is deleted by hand.
    delete second.data();
}

} // namespace

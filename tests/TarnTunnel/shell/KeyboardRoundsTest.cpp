// Every window driven by Tab and Shift+Tab alone: from the control that has the keyboard, each key visits every
// enabled, visible control of the window once and comes back, Shift+Tab in the reverse order of Tab. The main window
// (its list, and the editor's three tabs in its detail pane), the preferences' four panes and the questions the
// message boxes ask, on real widgets with real key events.
#include "PreferencesFixture.h"
#include "TestSupport.h"

#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/shell/PreferencesWindow.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/ModalDialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSet>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace tarn;

namespace {

// The control that stands for a Tab stop: the field inside a spin box or an editable box is the box; the buttons
// of an exclusive group are one stop, where Tab lands on the checked one and the arrows move on.
QWidget *stopOf(QWidget *widget)
{
    while (widget && !widget->isWindow() && widget->parentWidget()->focusProxy() == widget)
        widget = widget->parentWidget();
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (!button || !button->isCheckable())
        return widget;
    QList<QAbstractButton *> members;
    if (button->group() && button->group()->exclusive()) {
        members = button->group()->buttons();
    } else if (button->autoExclusive() && button->parentWidget()) {
        for (auto *sibling : button->parentWidget()->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
            if (sibling->autoExclusive() && sibling->isCheckable())
                members.append(sibling);
    }
    for (QAbstractButton *member : members)
        if (member->isChecked())
            return member;
    return widget;
}

QString nameOf(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    QString name = QLatin1String(widget->metaObject()->className()) + u':' + widget->objectName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        name += u'"' + button->text() + u'"';
    return name;
}

QString namesOf(const QList<QWidget *> &widgets)
{
    // A trap repeats itself: each run of the same stop once, with its count.
    QStringList names;
    for (qsizetype i = 0; i < widgets.size() && names.size() < 40; ++i) {
        qsizetype run = 1;
        while (i + 1 < widgets.size() && widgets.at(i + 1) == widgets.at(i)) {
            ++run;
            ++i;
        }
        names.append(nameOf(widgets.at(i)) + (run > 1 ? QStringLiteral(" x%1").arg(run) : QString()));
    }
    return names.join(u", ");
}

// What Tab should visit in `window`: each enabled, visible control that takes the focus by Tab.
QSet<QWidget *> controlsOf(QWidget *window)
{
    QSet<QWidget *> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->window() == window && widget->isVisible() && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy())
            controls.insert(stopOf(widget));
    }
    return controls;
}

// Presses `key` from the control that has the keyboard until the keyboard comes back to it: the stops in the order
// visited, the first one first. Stops after 150 presses when it never comes back.
QList<QWidget *> round(Qt::Key key, bool *cameBack)
{
    QWidget *first = stopOf(QApplication::focusWidget());
    QList<QWidget *> stops{first};
    *cameBack = false;
    for (int press = 0; press < 150; ++press) {
        QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget *now = stopOf(QApplication::focusWidget());
        if (now == first) {
            *cameBack = true;
            break;
        }
        stops.append(now);
    }
    return stops;
}

// Both rounds from the control that has the keyboard in the active `window`.
void expectRounds(QWidget *window)
{
    ASSERT_TRUE(QApplication::focusWidget()) << "no control has the keyboard";
    ASSERT_EQ(QApplication::focusWidget()->window(), window);
    const QSet<QWidget *> controls = controlsOf(window);
    bool cameBack = false;
    const QList<QWidget *> forward = round(Qt::Key_Tab, &cameBack);
    EXPECT_TRUE(cameBack) << "Tab never comes back: " << qPrintable(namesOf(forward));
    const QSet<QWidget *> visited(forward.cbegin(), forward.cend());
    EXPECT_EQ(visited.size(), forward.size()) << "a control visited twice: " << qPrintable(namesOf(forward));
    // A bare scroll area has nothing to draw the focus on: a stop there looks like the keyboard went nowhere.
    for (QWidget *stop : forward) {
        EXPECT_FALSE(stop->metaObject()->className() == QByteArrayLiteral("QScrollArea"))
            << "a Tab stop with nothing to show the focus: " << qPrintable(stop->objectName());
    }
    EXPECT_EQ(visited, controls) << "missed: " << qPrintable(namesOf((controls - visited).values()))
                                 << "; not expected: " << qPrintable(namesOf((visited - controls).values()))
                                 << "; visited: " << qPrintable(namesOf(forward));
    if (!cameBack)
        return;
    const QList<QWidget *> backward = round(Qt::Key_Backtab, &cameBack);
    EXPECT_TRUE(cameBack) << "Shift+Tab never comes back: " << qPrintable(namesOf(backward));
    QList<QWidget *> reversed{forward.front()};
    for (qsizetype i = forward.size() - 1; i > 0; --i)
        reversed.append(forward.at(i));
    EXPECT_EQ(backward, reversed) << "Shift+Tab: " << qPrintable(namesOf(backward))
                                  << "\nTab: " << qPrintable(namesOf(forward));
}

void activate(QWidget *window)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    if (!QApplication::focusWidget() && !controlsOf(window).isEmpty())
        controlsOf(window).values().front()->setFocus(Qt::TabFocusReason);
}

class KeyboardRoundsTest : public tarn::testing::PreferencesFixture
{
protected:
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> sessions;

    ~KeyboardRoundsTest() override { delete PreferencesWindow::shared(); }

    Profile *saved(const QString &name)
    {
        auto *profile = stack.viewContext().insert<Profile>();
        profile->setName(name);
        profile->setAddress(name + QStringLiteral(".example.org"));
        for (qint16 priority : {0, 1}) {
            auto *forwarding = stack.viewContext().insert<Forwarding>();
            forwarding->setPriority(priority);
            forwarding->setEnabled(true);
            forwarding->setProfile(profile);
        }
        stack.viewContext().save();
        return profile;
    }

    std::unique_ptr<MainWindow> mainWindow()
    {
        sessions = std::make_unique<SessionContainer>(stack.viewContext(), test::fakeSessionFactory(records));
        auto window = std::make_unique<MainWindow>(stack, *sessions);
        window->resize(1100, 700);
        window->show();
        return window;
    }
};

TEST_F(KeyboardRoundsTest, TheMainWindowWithAndWithoutTheEditor)
{
    saved(QStringLiteral("api"));
    saved(QStringLiteral("db"));
    const struct
    {
        const char *name;
        int editorTab; // -1: no editor
    } cases[] = {
        {"the list and a selected tunnel", -1},
        {"the editor's general tab", HostSettingsViewController::generalTab},
        {"the editor's connection tab", HostSettingsViewController::connectionTab},
        {"the editor's advanced tab", HostSettingsViewController::advancedTab},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MainWindow> window = mainWindow();
        activate(window.get());
        window->selectProfile(Profile::named(QStringLiteral("db"), &stack.viewContext())->uuid());
        if (c.editorTab >= 0) {
            window->manageProfiles()->editAction()->trigger();
            HostSettingsViewController *editor = window->hostSettingsEditor();
            ASSERT_TRUE(editor);
            editor->selectConfigTab(c.editorTab);
            editor->tabButton(c.editorTab)->setFocus(Qt::TabFocusReason);
        }
        QCoreApplication::processEvents();
        expectRounds(window.get());
    }
}

TEST_F(KeyboardRoundsTest, EveryPaneOfThePreferences)
{
    // A key in the identities' table, so that the table has rows to walk.
    const QString key = folder(QStringLiteral("keys")) + QStringLiteral("/id_test");
    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a real key\n");
    file.close();
    QString error;
    container.importIdentityFiles(AppGroupContainer::IdentityKind::privateKey, {key}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    PreferencesWindow *window = PreferencesWindow::showShared({&preferences, sync.get(), &container, [] { return true; }});
    for (const auto pane : {PreferencesWindow::Pane::general, PreferencesWindow::Pane::sync,
                            PreferencesWindow::Pane::identities, PreferencesWindow::Pane::advanced}) {
        SCOPED_TRACE(int(pane));
        window->selectPane(pane);
        activate(window);
        window->tabs()->setFocus(Qt::TabFocusReason);
        expectRounds(window);
    }
}

TEST_F(KeyboardRoundsTest, TheQuestionsOfTheMessageBoxes)
{
    const std::shared_ptr<Prompter> scripted = setPrompter({});
    const auto restore = qScopeGuard([&] { setPrompter(scripted); });
    Alert leaving;
    leaving.message = QStringLiteral("Save the changes?");
    leaving.informativeText = QStringLiteral("They are lost otherwise.");
    leaving.buttons = {{QStringLiteral("Save"), Alert::Button::Role::accept, {}},
                       {QStringLiteral("Cancel"), Alert::Button::Role::cancel, {}},
                       {QStringLiteral("Don't Save"), Alert::Button::Role::destructive, {}}};
    leaving.defaultButton = 0;
    leaving.escapeButton = 1;
    const struct
    {
        const char *name;
        Alert alert;
    } cases[] = {
        {"a notice", notice(Alert::Style::information, QStringLiteral("Done."), {}, QStringLiteral("OK"))},
        {"a destructive confirmation",
         destructiveConfirmation(QStringLiteral("Delete it?"), QStringLiteral("It cannot be undone."),
                                 QStringLiteral("Delete"), QStringLiteral("Cancel"))},
        {"three answers", leaving},
    };
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        test::whenModalShows([&](QDialog &dialog) {
            asked = true;
            expectRounds(&dialog);
            dialog.reject();
        });
        tarn::prompter()->ask(c.alert, &owner);
        EXPECT_TRUE(asked);
    }
}

} // namespace

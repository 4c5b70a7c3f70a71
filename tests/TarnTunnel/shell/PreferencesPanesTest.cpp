/*
 * Drives the General and Advanced preferences panes with QTest clicks and keys, over the fixture's
 * real preferences in a temporary folder, and reads the outcome back from TarnPreferences, its
 * signals and the settings file. The Advanced fixture swaps the link opener for one that records
 * each URL, and after each test restores that opener and SSH_AUTH_SOCK. File dialogs are answered
 * by a callback given to whenModalShows before the click that opens them.
 */
#include "ModalDialogs.h"
#include "PreferencesFixture.h"
#include "TestSupport.h"

#include "Misc/ShellString.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/shell/AdvancedPreferencesPane.h"
#include "TarnTunnel/shell/GeneralPreferencesPane.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarn;
using Mode = TarnPreferences::AppIconMode;

namespace {

class GeneralPaneTest : public tarn::testing::PreferencesFixture
{
};

TEST_F(GeneralPaneTest, EachRadioStoresItsModeAndTheStoredModeIsChecked)
{
    // true: the desktop has a tray host, so the tray-only radio is enabled (see the next test).
    GeneralPreferencesPane pane(preferences, true);
    pane.show();
    QSignalSpy changes(&preferences, &TarnPreferences::appIconModeChanged);
    struct Case
    {
        QRadioButton *radio;
        Mode mode;
        const char *raw;
    };
    // The count of 3 below needs each click to change the mode, the first one included.
    const Case cases[] = {
        {pane.menuBarRadio(), Mode::menuBar, "menuBar"},
        {pane.bothRadio(), Mode::both, "both"},
        {pane.dockRadio(), Mode::dock, "dock"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        QTest::mouseClick(c.radio, Qt::LeftButton);
        EXPECT_EQ(preferences.appIconMode(), c.mode);
        EXPECT_EQ(preferences.appIconRawMode(), QLatin1String(c.raw));
        EXPECT_TRUE(c.radio->isChecked());
    }
    EXPECT_EQ(changes.size(), 3);
    // Dock is already in force after the last case, so no fourth signal.
    QTest::mouseClick(pane.dockRadio(), Qt::LeftButton);
    EXPECT_EQ(changes.size(), 3) << "the mode in force is not set again";

    // The stored mode is checked when the pane shows, whoever stored it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        pane.hide();
        preferences.setAppIconMode(c.mode);
        // A pane built after the mode was set, so what it checks comes from the stored mode alone.
        GeneralPreferencesPane fresh(preferences, true);
        fresh.show();
        EXPECT_TRUE((c.mode == Mode::dock ? fresh.dockRadio() : c.mode == Mode::menuBar ? fresh.menuBarRadio()
                                                                                          : fresh.bothRadio())
                        ->isChecked());
        // The sum of the three bools is 1: exactly one radio is checked.
        EXPECT_EQ(fresh.dockRadio()->isChecked() + fresh.menuBarRadio()->isChecked() + fresh.bothRadio()->isChecked(),
                  1);
    }

    // A radio of another identifier means the window alone.
    preferences.setAppIconMode(Mode::both);
    // Its object name is no mode's identifier, so selectIconMode falls back to dock; identifiers
    // match by case, as "MenuBar" shows.
    QRadioButton stray(u"Stray"_qs);
    stray.setObjectName(u"floating"_qs);
    pane.selectIconMode(&stray);
    EXPECT_EQ(preferences.appIconMode(), Mode::dock);
    EXPECT_EQ(appIconModeFromIdentifier(u"menuBar"_qs), Mode::menuBar);
    EXPECT_EQ(appIconModeFromIdentifier(u"MenuBar"_qs), Mode::dock);
}

TEST_F(GeneralPaneTest, WithoutATrayHostTheTrayOnlyRadioIsDisabledAndSaysWhy)
{
    // false: no tray host.
    GeneralPreferencesPane without(preferences, false);
    EXPECT_FALSE(without.menuBarRadio()->isEnabled());
    EXPECT_EQ(without.menuBarRadio()->toolTip(), u"This desktop shows no tray icons, so the application keeps its window."_qs);
    EXPECT_TRUE(without.dockRadio()->isEnabled());
    EXPECT_TRUE(without.bothRadio()->isEnabled());

    GeneralPreferencesPane with(preferences, true);
    EXPECT_TRUE(with.menuBarRadio()->isEnabled());
    EXPECT_TRUE(with.menuBarRadio()->toolTip().isEmpty());
}

class AdvancedPaneTest : public tarn::testing::PreferencesFixture
{
protected:
    // qgetenv returns a null array when the variable is unset, which the destructor uses to unset
    // it again rather than set it empty.
    QByteArray savedSock = qgetenv("SSH_AUTH_SOCK");
    QList<QUrl> openedLinks;
    // Initialised after openedLinks, which the recording opener appends to; the previous opener it
    // returns is put back in the destructor.
    LinkOpener previousOpener = setLinkOpener([this](const QUrl &url) { openedLinks.append(url); });

    ~AdvancedPaneTest() override
    {
        setLinkOpener(previousOpener);
        if (savedSock.isNull())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", savedSock);
    }

    // An absent key yields an invalid QVariant, which matches a Case whose storedValue is {}.
    QVariant stored(const char *key) { return QSettings(Paths::settingsFile(), QSettings::IniFormat).value(QLatin1String(key)); }

    // Types `text` over the field's text and leaves it.
    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(AdvancedPaneTest, FieldsStoreWhatIsTypedAndEmptyRemovesTheSetting)
{
    AdvancedPreferencesPane pane(preferences);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    struct Case
    {
        QLineEdit *field;
        const char *key;
        QString typed;
        QVariant storedValue; // invalid: no setting
    };
    // A path typed under the home folder is stored with a leading ~, and the field then shows the
    // stored form.
    const Case cases[] = {
        {pane.configPathField(), TarnPreferences::userConfigFilePathKey, tildeExpanded(u"~/.ssh/work_config"_qs),
         u"~/.ssh/work_config"_qs},
        {pane.configPathField(), TarnPreferences::userConfigFilePathKey, u"/etc/ssh/missing_config"_qs,
         u"/etc/ssh/missing_config"_qs}, // a missing file is stored as typed
        {pane.configPathField(), TarnPreferences::userConfigFilePathKey, {}, {}},
        {pane.authAgentSockField(), TarnPreferences::authAgentUnixSockKey, tildeExpanded(u"~/agent.sock"_qs),
         u"~/agent.sock"_qs},
        {pane.authAgentSockField(), TarnPreferences::authAgentUnixSockKey, root.filePath(u"agent"_qs),
         root.filePath(u"agent"_qs)},
        {pane.authAgentSockField(), TarnPreferences::authAgentUnixSockKey, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(c.field, c.typed);
        EXPECT_EQ(stored(c.key), c.storedValue);
        EXPECT_EQ(c.field->text(), c.storedValue.toString()) << "the field shows what is stored";
    }

    // Leaving a field unchanged writes nothing.
    type(pane.configPathField(), u"~/.ssh/kept"_qs);
    QSignalSpy changes(&preferences, &TarnPreferences::customConfigFilePathChanged);
    pane.configPathField()->setFocus();
    pane.authAgentSockField()->setFocus();
    EXPECT_EQ(changes.size(), 0);

    // A value set elsewhere shows in the field.
    preferences.setCustomAuthAgentUnixSock(u"/run/agent"_qs);
    EXPECT_EQ(pane.authAgentSockField()->text(), u"/run/agent"_qs);
}

TEST_F(AdvancedPaneTest, PlaceholdersShowWhatAppliesWhenAFieldIsEmpty)
{
    // The destructor puts the variable back as it was before the test.
    qputenv("SSH_AUTH_SOCK", "/tmp/ssh-XXXX/agent.42");
    AdvancedPreferencesPane with(preferences);
    EXPECT_EQ(with.authAgentSockField()->placeholderText(), u"/tmp/ssh-XXXX/agent.42"_qs);
    EXPECT_EQ(with.configPathField()->placeholderText(), u"~/.ssh/config"_qs);
    qunsetenv("SSH_AUTH_SOCK");
    AdvancedPreferencesPane without(preferences);
    EXPECT_TRUE(without.authAgentSockField()->placeholderText().isEmpty());
}

TEST_F(AdvancedPaneTest, ChooseSetsTheChosenFileAndCancelKeepsThePath)
{
    AdvancedPreferencesPane pane(preferences);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    const QString config = folder(u"ssh"_qs) + u"/.config_work"_qs; // hidden files can be chosen
    ASSERT_TRUE(QFile(config).open(QIODevice::WriteOnly));

    QString startedIn;
    // Set before the click: checks the panel's mode, Accept label and hidden-file filter, then
    // types the path into its name field.
    test::whenModalShows([&](QDialog &dialog) {
        auto &panel = dynamic_cast<QFileDialog &>(dialog);
        startedIn = panel.directory().absolutePath();
        EXPECT_EQ(panel.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(panel.labelText(QFileDialog::Accept), u"Select"_qs);
        EXPECT_TRUE(panel.filter() & QDir::Hidden);
        auto *fileName = panel.findChild<QLineEdit *>(u"fileNameEdit"_qs);
        ASSERT_NE(fileName, nullptr);
        QTest::keyClicks(fileName, config);
        dialog.accept(); // QDialog's public slot, which QFileDialog overrides
    });
    QTest::mouseClick(pane.chooseButton(), Qt::LeftButton);
    // With no file set the panel starts in ~/.ssh (the home folder when there is none).
    const QString sshFolder = tildeExpanded(u"~/.ssh"_qs);
    // The expected folder depends on whether ~/.ssh exists on the machine running the test.
    EXPECT_EQ(startedIn, QFileInfo(sshFolder).isDir() ? sshFolder : tildeExpanded(u"~"_qs));
    EXPECT_EQ(preferences.customConfigFilePath(), config);
    EXPECT_EQ(pane.configPathField()->text(), config);

    // Cancel: the path stays; the field was focused and selected first; with a file set the panel starts in the
    // file's folder, wherever the last panel was.
    startedIn.clear();
    QString selection;
    test::whenModalShows([&](QDialog &dialog) {
        startedIn = dynamic_cast<QFileDialog &>(dialog).directory().absolutePath();
        selection = pane.configPathField()->selectedText();
        dialog.reject();
    });
    // Opened directly this time; the callback records the field's selection while the panel is up.
    pane.openConfigFileSelectionPanel();
    EXPECT_EQ(startedIn, QFileInfo(config).absolutePath());
    EXPECT_EQ(selection, config);
    EXPECT_EQ(preferences.customConfigFilePath(), config);
}

TEST_F(AdvancedPaneTest, TheManualButtonOpensTheConfigManualPage)
{
    AdvancedPreferencesPane pane(preferences);
    // The recording opener receives the URL instead of the desktop opening it.
    QTest::mouseClick(pane.manualButton(), Qt::LeftButton);
    EXPECT_EQ(openedLinks, QList<QUrl>{QUrl(u"https://man.openbsd.org/ssh_config.5"_qs)});
}

} // namespace

#include "TarnTunnel/mainwindow/WindowBackupPanels.h"

#include "ModalDialogs.h"
#include "ScriptedPrompter.h"
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/model/Localized.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tarn;
using namespace tarn::testing;

namespace {

// What the file panel showed while it ran.
struct PanelSeen
{
    bool open = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList filters;
    QString defaultSuffix;
    QString proposedName;
    QString fileNameLabel;
    bool showsHidden = false;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
};

// Once the panel runs and is active, records it and answers it: `fileName` typed and accepted, or cancelled when
// none.
void answerPanel(PanelSeen &seen, std::optional<QString> fileName)
{
    test::whenModalShows([&seen, fileName](QDialog &dialog) {
        auto *panel = qobject_cast<QFileDialog *>(&dialog);
        if (!panel)
            return;
        seen.open = true;
        seen.mode = panel->acceptMode();
        seen.filters = panel->nameFilters();
        seen.defaultSuffix = panel->defaultSuffix();
        seen.fileNameLabel = panel->labelText(QFileDialog::FileName);
        seen.showsHidden = panel->filter().testFlag(QDir::Hidden);
        seen.modality = panel->windowModality();
        seen.parent = panel->parentWidget();
        auto *edit = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        seen.proposedName = edit ? edit->text() : QString();
        if (fileName && edit) {
            edit->clear();
            QTest::keyClicks(edit, *fileName);
            // QFileDialog hides accept(); through QDialog it still reaches the panel's own check.
            dialog.accept();
        } else {
            dialog.reject();
        }
    });
}

class WindowBackupPanelsTest : public ProfileStoreTest
{
protected:
    WindowBackupPanelsTest()
    {
        window.resize(700, 500);
        window.show();
        QDir::setCurrent(folder.path());
    }

    QWidget window;
    WindowBackupPanels panels{&window};
    QTemporaryDir folder;
    test::ScriptedPrompter prompts;
};

} // namespace

TEST_F(WindowBackupPanelsTest, TheExportPanelProposesTheNameAndGivesTheChosenFile)
{
    struct Case
    {
        const char *name;
        std::optional<QString> typed;
        std::optional<QString> chosen;
    };
    const Case cases[] = {
        {"a name with the extension", u"work.tarnssh"_qs, u"work.tarnssh"_qs},
        {"a name without it", u"home"_qs, u"home.tarnssh"_qs},
        {"cancelled", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PanelSeen seen;
        answerPanel(seen, c.typed ? std::optional<QString>(folder.filePath(*c.typed)) : std::nullopt);
        const std::optional<QString> chosen = panels.chooseExportFile(u"2024-05-06 07:08:09"_qs);
        ASSERT_TRUE(seen.open);
        EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
        EXPECT_EQ(seen.filters, QStringList{u"*.tarnssh"_qs});
        EXPECT_EQ(seen.defaultSuffix, u"tarnssh"_qs);
        EXPECT_EQ(seen.proposedName, u"2024-05-06 07:08:09.tarnssh"_qs);
        EXPECT_EQ(seen.fileNameLabel, localized("profile.export.panel.label"));
        EXPECT_TRUE(seen.showsHidden);
        EXPECT_EQ(seen.modality, Qt::WindowModal);
        EXPECT_EQ(seen.parent, &window);
        EXPECT_EQ(chosen, c.chosen ? std::optional<QString>(folder.filePath(*c.chosen)) : std::nullopt);
    }
}

TEST_F(WindowBackupPanelsTest, AnImportThroughTheWindowAsksInItsDialogsAndShowsTheOutcome)
{
    Profile *stored = addProfile(QStringLiteral("stored"), QStringLiteral("old.example.org"));
    view().save();
    const QJsonArray entries{
        QJsonObject{{QStringLiteral("uuid"), stored->uuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), QStringLiteral("stored")},
                    {QStringLiteral("address"), QStringLiteral("new.example.org")},
                    {QStringLiteral("forwardings"), QJsonArray{}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("added")},
                    {QStringLiteral("address"), QStringLiteral("added.example.org")},
                    {QStringLiteral("forwardings"), QJsonArray{}}}};
    QFile file(folder.filePath(QStringLiteral("backup.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("profiles"), entries}}).toJson());
    file.close();

    ImportingAlertDialog::install(&window);
    QString question;
    // The duplicate question: the real dialog, answered Replace once it shows.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ImportingAlertDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !question.isEmpty())
            return;
        question = dialog->questionLabel()->text();
        dialog->replaceButton()->click();
    });
    poll.start(5);
    PanelSeen seen;
    answerPanel(seen, folder.filePath(QStringLiteral("backup.json")));
    prompts.answer(0);

    EXPECT_TRUE(BackupModule::shared().importProfiles(panels, &view()));
    setImportingAlertFactory({});

    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.filters, QStringList{u"*.json *.txt *.tarnssh"_qs});
    EXPECT_EQ(seen.fileNameLabel, localized("profile.import.panel.label"));
    EXPECT_EQ(question, formatted(localized("profile.import.replace-alert.message"), {u"stored"_qs}));
    EXPECT_EQ(stored->address(), u"new.example.org"_qs);
    ASSERT_EQ(prompts.questions().size(), 1u);
    const Alert &result = prompts.questions().front().alert;
    EXPECT_EQ(result.style, Alert::Style::information);
    EXPECT_EQ(result.message, localized("profile.import.succeed.message"));
    EXPECT_EQ(result.informativeText, u"1 item was added, 1 item was replaced."_qs);
    EXPECT_EQ(prompts.questions().front().window, &window);
}

TEST_F(WindowBackupPanelsTest, AnImportThatAddedNothingEndsWithAWarning)
{
    for (const bool imported : {true, false}) {
        prompts.answer(0);
        panels.showImportResult(imported, u"message"_qs, u"counts"_qs);
    }
    ASSERT_EQ(prompts.questions().size(), 2u);
    EXPECT_EQ(prompts.questions()[0].alert.style, Alert::Style::information);
    EXPECT_EQ(prompts.questions()[1].alert.style, Alert::Style::warning);
    EXPECT_EQ(prompts.questions()[1].alert.informativeText, u"counts"_qs);
}

TEST_F(WindowBackupPanelsTest, AnUnreadableFileIsReportedOnTheWindow)
{
    PanelSeen seen;
    const QString path = folder.filePath(QStringLiteral("broken.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    answerPanel(seen, path);
    prompts.answer(0);

    EXPECT_FALSE(BackupModule::shared().importProfiles(panels, &view()));

    ASSERT_EQ(prompts.questions().size(), 1u);
    EXPECT_EQ(prompts.questions().front().alert.style, Alert::Style::warning);
    EXPECT_FALSE(prompts.questions().front().alert.message.isEmpty());
    EXPECT_EQ(prompts.questions().front().window, &window);
}

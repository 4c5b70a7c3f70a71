#include "MiscWidgets/Alerts.h"

#include "TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tarn;

namespace {

// The deletion confirmation: the first button deletes; Return and Escape both go to the second.
struct DeletionAlert
{
    QMessageBox alert;
    QPushButton *deleteButton;
    QPushButton *cancelButton;

    DeletionAlert()
    {
        alert.setText(QStringLiteral("Delete the profile?"));
        alert.setInformativeText(QStringLiteral("This cannot be undone."));
        // Action roles, so that Escape reaches a button only through addEscapeKeyEquivalent.
        deleteButton = alert.addButton(QStringLiteral("Delete"), QMessageBox::ActionRole);
        cancelButton = alert.addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
        alert.setDefaultButton(cancelButton);
        // Whatever Escape did before is replaced.
        alert.setEscapeButton(deleteButton);
        addEscapeKeyEquivalent(alert, cancelButton);
    }
};

// Once the dialog runs (inside its nested loop), waits for it to become the active window and answers it. A
// dialog that the answer did not close is rejected, so that a broken answer fails the case instead of hanging it.
// (A shortcut clicks its button with a short animation, so the dialog may close a moment after the answer.)
void answerWhenShown(QDialog &dialog, std::function<void()> answer)
{
    QTimer::singleShot(0, &dialog, [&dialog, answer = std::move(answer)] {
        test::waitUntil([&dialog] { return dialog.isVisible() && dialog.isActiveWindow(); });
        answer();
        test::waitUntil([&dialog] { return !dialog.isVisible(); }, std::chrono::seconds(5));
        if (dialog.isVisible())
            dialog.reject();
    });
}

} // namespace

TEST(AlertHelpers, SheetOnAWindowReturnsTheButtonThatClosedIt)
{
    enum class Expect { deleteButton, cancelButton };
    struct Case
    {
        const char *name;
        std::function<void(DeletionAlert &)> answer;
        Expect expected;
    };
    const Case cases[] = {
        {"click on the first button", [](DeletionAlert &d) { QTest::mouseClick(d.deleteButton, Qt::LeftButton); },
         Expect::deleteButton},
        {"Escape", [](DeletionAlert &d) { QTest::keyClick(&d.alert, Qt::Key_Escape); }, Expect::cancelButton},
        {"Return", [](DeletionAlert &d) { QTest::keyClick(&d.alert, Qt::Key_Return); }, Expect::cancelButton},
    };

    QWidget window;
    window.resize(400, 300);
    window.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeletionAlert d;
        Qt::WindowModality modalityWhileShown = Qt::NonModal;
        QWidget *parentWhileShown = nullptr;
        answerWhenShown(d.alert, [&] {
            modalityWhileShown = d.alert.windowModality();
            parentWhileShown = d.alert.parentWidget();
            c.answer(d);
        });
        QAbstractButton *clicked = runModalSheet(d.alert, &window);
        EXPECT_EQ(clicked, c.expected == Expect::deleteButton ? d.deleteButton : d.cancelButton);
        EXPECT_EQ(modalityWhileShown, Qt::WindowModal);
        EXPECT_EQ(parentWhileShown, &window);
        // The alert is its caller's again.
        EXPECT_EQ(d.alert.parentWidget(), nullptr);
    }
}

TEST(AlertHelpers, SheetOfAViewUsesItsTopLevelWindow)
{
    QWidget window;
    auto *view = new QWidget(&window);
    window.show();
    DeletionAlert d;
    QWidget *parentWhileShown = nullptr;
    answerWhenShown(d.alert, [&] {
        parentWhileShown = d.alert.parentWidget();
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    });
    EXPECT_EQ(runModalSheet(d.alert, view), d.cancelButton);
    EXPECT_EQ(parentWhileShown, &window);
}

TEST(AlertHelpers, ForegroundAlertIsApplicationModalAndActive)
{
    DeletionAlert d;
    bool activeModal = false;
    answerWhenShown(d.alert, [&] {
        activeModal = d.alert.windowModality() == Qt::ApplicationModal && QApplication::activeModalWidget() == &d.alert;
        QTest::mouseClick(d.deleteButton, Qt::LeftButton);
    });
    EXPECT_EQ(runModalInForeground(d.alert), d.deleteButton);
    EXPECT_TRUE(activeModal);
}

TEST(AlertHelpers, FilePanelSheetGivesThePanelsResult)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString chosen = folder.filePath(QStringLiteral("profiles.tarnssh"));
    QWidget window;
    window.show();

    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        QFileDialog panel(nullptr, QStringLiteral("Export"), folder.path());
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setAcceptMode(QFileDialog::AcceptSave);
        Qt::WindowModality modalityWhileShown = Qt::NonModal;
        answerWhenShown(panel, [&] {
            modalityWhileShown = panel.windowModality();
            auto *fileName = panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(fileName, nullptr);
            QTest::keyClicks(fileName, QFileInfo(chosen).fileName());
            // QFileDialog hides accept(); through QDialog it still reaches the panel's own check.
            QDialog &dialog = panel;
            if (accept)
                dialog.accept();
            else
                dialog.reject();
        });
        EXPECT_EQ(runModalSheet(panel, &window), accept ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(modalityWhileShown, Qt::WindowModal);
        if (accept) {
            EXPECT_EQ(panel.selectedFiles(), QStringList{chosen});
        }
    }
}

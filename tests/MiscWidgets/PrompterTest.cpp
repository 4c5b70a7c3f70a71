#include "MiscWidgets/Prompter.h"

#include "ModalDialogs.h"
#include "ScriptedPrompter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

using namespace tarn;

namespace {

const QString deleteText = QStringLiteral("Delete");
const QString cancelText = QStringLiteral("Cancel");

QPushButton *buttonNamed(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *button : box.buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

// What the message box showed while it was open.
struct Seen
{
    bool open = false;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat messageFormat = Qt::AutoText;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    QString message;
    QString informative;
    QString defaultButton;
    QString escapeButton;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget *parent = nullptr;
    // The informative label's width and the width its text needs on one line.
    int informativeWidth = 0;
    int informativeOneLine = 0;
    // The picture beside the message.
    QPixmap iconPicture;
    int iconSide = 0;
};

// Once the prompter's message box runs (inside its nested loop) and is active, records it and answers it.
void answerWhenShown(Seen &seen, std::function<void(QMessageBox &)> answer)
{
    test::whenModalShows([&seen, answer = std::move(answer)](QDialog &dialog) {
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        if (!box)
            return;
        seen.open = true;
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        if (auto *iconLabel = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
            seen.iconPicture = iconLabel->pixmap();
        seen.iconSide = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
        seen.message = box->text();
        seen.informative = box->informativeText();
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            seen.messageFormat = label->textFormat();
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            seen.informativeFormat = label->textFormat();
            seen.informativeWidth = label->width();
            seen.informativeOneLine = label->fontMetrics().horizontalAdvance(label->text());
        }
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        seen.modality = box->windowModality();
        seen.parent = box->parentWidget();
        answer(*box);
    });
}

// What a one-button notice showed, answered with Return.
Seen shownNotice(const Alert &alert)
{
    Seen seen;
    answerWhenShown(seen, [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(prompter()->ask(alert, nullptr), 0);
    return seen;
}

// One way of answering and the button index it gives.
struct AnswerCase
{
    const char *name;
    std::function<void(QMessageBox &)> answer;
    int expected;
};

} // namespace

TEST(Prompter, DestructiveConfirmationAnswersCtrlDWithDeleteAndReturnOrEscapeWithCancel)
{
    const AnswerCase cases[] = {
        {"Return", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); }, 1},
        {"Enter", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Enter); }, 1},
        {"Escape", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); }, 1},
        {"Ctrl+D", [](QMessageBox &box) { QTest::keyClick(box.windowHandle(), Qt::Key_D, Qt::ControlModifier); }, 0},
        {"click on Delete", [](QMessageBox &box) { QTest::mouseClick(buttonNamed(box, deleteText), Qt::LeftButton); },
         0},
        {"click on Cancel", [](QMessageBox &box) { QTest::mouseClick(buttonNamed(box, cancelText), Qt::LeftButton); },
         1},
    };
    QWidget window;
    window.resize(500, 400);
    window.show();
    const Alert alert = destructiveConfirmation(QStringLiteral("Delete “Work”?"), QStringLiteral("It cannot be undone."),
                                                deleteText, cancelText);
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        answerWhenShown(seen, c.answer);
        EXPECT_EQ(prompter()->ask(alert, &window), c.expected);
        ASSERT_TRUE(seen.open);
        EXPECT_EQ(seen.defaultButton, cancelText);
        EXPECT_EQ(seen.escapeButton, cancelText);
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.message, alert.message);
        EXPECT_EQ(seen.informative, alert.informativeText);
        EXPECT_EQ(seen.modality, Qt::WindowModal);
        EXPECT_EQ(seen.parent, &window);
    }
}

TEST(Prompter, AnswersTheIndexOfTheChosenButtonAndMinusOneWhenClosedOtherwise)
{
    Alert alert;
    alert.style = Alert::Style::information;
    alert.message = QStringLiteral("Which one?");
    alert.buttons = {{QStringLiteral("First"), Alert::Button::Role::other, {}},
                     {QStringLiteral("Second"), Alert::Button::Role::other, {}},
                     {QStringLiteral("Third"), Alert::Button::Role::accept, QKeySequence(Qt::CTRL | Qt::Key_T)}};
    alert.defaultButton = 1;
    const AnswerCase cases[] = {
        {"the default button takes Return", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); }, 1},
        {"a click on the first", [](QMessageBox &b) { QTest::mouseClick(buttonNamed(b, u"First"_qs), Qt::LeftButton); },
         0},
        {"the third's shortcut", [](QMessageBox &b) { QTest::keyClick(b.windowHandle(), Qt::Key_T, Qt::ControlModifier); },
         2},
        {"closed without a button", [](QMessageBox &box) { box.done(0); }, -1},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        answerWhenShown(seen, c.answer);
        // Without a window: application-modal.
        EXPECT_EQ(prompter()->ask(alert, nullptr), c.expected);
        ASSERT_TRUE(seen.open);
        EXPECT_EQ(seen.icon, QMessageBox::Information);
        EXPECT_EQ(seen.defaultButton, u"Second"_qs);
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    }
}

TEST(Prompter, TextsFromTheUsersDataAreNeverMarkup)
{
    const Alert alert = notice(Alert::Style::critical, QStringLiteral("<b>name</b> conflicts"),
                               QStringLiteral("<a href='x'>choose</a> another"), QStringLiteral("OK"));
    const Seen seen = shownNotice(alert);
    ASSERT_TRUE(seen.open);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.messageFormat, Qt::PlainText);
    EXPECT_EQ(seen.informativeFormat, Qt::PlainText);
    EXPECT_EQ(seen.message, alert.message);
    EXPECT_EQ(seen.informative, alert.informativeText);
}

TEST(Prompter, AShortInformativeTextUnderAShorterMessageStaysOnOneLine)
{
    const Seen seen = shownNotice(notice(Alert::Style::critical, QStringLiteral("Descriptive name conflicts"),
                                         QStringLiteral("Please choose a different name."), QStringLiteral("OK")));
    ASSERT_TRUE(seen.open);
    EXPECT_GE(seen.informativeWidth, seen.informativeOneLine);
}

TEST(Prompter, EachStylesIconIsTheThemesOrOneDrawnToScale)
{
    const std::pair<Alert::Style, QMessageBox::Icon> styles[] = {{Alert::Style::information, QMessageBox::Information},
                                                                 {Alert::Style::warning, QMessageBox::Warning},
                                                                 {Alert::Style::critical, QMessageBox::Critical}};
    for (const auto &[style, kind] : styles) {
        SCOPED_TRACE(int(style));
        const QIcon icon = alertIcon(style);
        ASSERT_FALSE(icon.isNull());
        // Drawn for a screen at scale 2 with twice the pixels, not a small bitmap stretched.
        EXPECT_EQ(icon.pixmap(QSize(32, 32), 2.0).size(), QSize(64, 64));
        const Seen seen = shownNotice(notice(style, QStringLiteral("Message"), QString(), QStringLiteral("OK")));
        EXPECT_EQ(seen.icon, kind) << "the kind stays known to assistive tools";
        EXPECT_EQ(seen.iconPicture.devicePixelRatio(), qApp->devicePixelRatio());
        EXPECT_EQ(seen.iconPicture.toImage(),
                  icon.pixmap(QSize(seen.iconSide, seen.iconSide), qApp->devicePixelRatio()).toImage())
            << "the picture shown is that icon's";
    }
}

TEST(Prompter, NoticeClosesWithReturnAndEscape)
{
    const Alert alert = notice(Alert::Style::warning, QStringLiteral("Done."), {}, QStringLiteral("OK"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        Seen seen;
        answerWhenShown(seen, [key](QMessageBox &box) { QTest::keyClick(&box, key); });
        EXPECT_EQ(prompter()->ask(alert, nullptr), 0);
        EXPECT_TRUE(seen.open);
    }
}

TEST(ScriptedPrompter, AnswersInOrderRecordsEachQuestionAndFailsAQuestionBeyondTheScript)
{
    const Alert first = notice(Alert::Style::information, QStringLiteral("first"), {}, QStringLiteral("OK"));
    const Alert second = destructiveConfirmation(QStringLiteral("second"), {}, deleteText, cancelText);
    QWidget window;
    {
        test::ScriptedPrompter script;
        script.answer(0);
        script.answer([](const Alert &alert) { return alert.escapeButton; });
        EXPECT_EQ(prompter()->ask(first, nullptr), 0);
        EXPECT_EQ(prompter()->ask(second, &window), 1);
        ASSERT_EQ(script.questions().size(), 2u);
        EXPECT_EQ(script.questions()[0].alert.message, u"first"_qs);
        EXPECT_FALSE(script.questions()[0].hadWindow);
        EXPECT_EQ(script.questions()[1].window, &window);

        int answer = 0;
        EXPECT_NONFATAL_FAILURE(answer = prompter()->ask(first, nullptr), "did not expect");
        EXPECT_EQ(answer, -1);
    }
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedPrompter script;
            script.answer(0);
        },
        "left");
    // Gone, it leaves the message boxes in place again.
    EXPECT_NE(dynamic_cast<MessageBoxPrompter *>(prompter().get()), nullptr);
}

/*
 * Tests the prompter that shows an Alert as a QMessageBox and returns the index of the chosen
 * button, or -1 when the box closes without one. Each test arms test::whenModalShows before
 * calling prompter()->ask, so its callback runs once the box is open inside its nested loop.
 * answerWhenShown copies what the box shows into a Seen, then answers by key, click or done(). The
 * tests cover default and escape buttons, shortcuts, one Alt key per button, plain-text messages,
 * modality by parent, icons, and ScriptedPrompter, which answers from a queue in place of the
 * boxes while it lives.
 */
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

// A button's text as read, without the "&" that marks its Alt key.
QString shownText(const QAbstractButton *button)
{
    if (!button)
        return {};
    QString text = button->text();
    // "&&" is parked as \x01, single "&" marks are removed, and the parked pairs come back as one
    // "&". For example, "Save && Quit" reads "Save & Quit" and "&Delete" reads "Delete".
    return text.replace(u"&&"_qs, u"\x01"_qs).remove(u'&').replace(u'\x01', u'&');
}

QPushButton *buttonNamed(QMessageBox &box, const QString &text)
{
    // Gives null when no button reads that text or the match is not a QPushButton.
    for (QAbstractButton *button : box.buttons()) {
        if (shownText(button) == text)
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
    // seen is captured by reference, so it must outlive the ask that shows the box.
    test::whenModalShows([&seen, answer = std::move(answer)](QDialog &dialog) {
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        // A modal dialog that is not a message box is ignored and left unanswered.
        if (!box)
            return;
        seen.open = true;
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        // The labels are Qt's own message-box children, found by object name. When one is absent,
        // its fields keep their defaults.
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
            // This is the advance of the whole text on one line; the label fits it without
            // wrapping only if it is at least this wide.
            seen.informativeOneLine = label->fontMetrics().horizontalAdvance(label->text());
        }
        seen.defaultButton = shownText(box->defaultButton());
        seen.escapeButton = shownText(box->escapeButton());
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
    // A notice has one button, so answering it with Return must give index 0.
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
    // Delete is button 0 and Cancel is button 1. Return, Enter and Escape all reach Cancel because
    // it is both the default and the escape button; only Ctrl+D or a click reaches Delete.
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
        // With a parent window the box is window-modal and parented to it.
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
    // The default is "Second", so Return gives index 1 although "Third" has the accept role.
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

TEST(Prompter, EveryButtonAnswersAnAltKeyOfItsOwn)
{
    // The first button is the default and the last is the escape button, so Alt is the only way
    // each case reaches the others.
    const auto question = [](std::vector<Alert::Button> buttons) {
        Alert alert;
        alert.message = QStringLiteral("Which one?");
        alert.buttons = std::move(buttons);
        alert.defaultButton = 0;
        alert.escapeButton = int(alert.buttons.size()) - 1;
        return alert;
    };
    using Role = Alert::Button::Role;
    struct Case
    {
        const char *what;
        Alert alert;
        // The Alt key each button shows, in order.
        QString keys;
    };
    const Case cases[] = {
        {"a marked letter beside a shortcut of its own",
         destructiveConfirmation(u"Delete “x”?"_qs, {}, u"&Delete"_qs, u"Cancel"_qs), u"DC"_qs},
        {"no letter marked", question({{u"Reconnect"_qs, Role::accept, {}}, {u"Don't Reconnect"_qs, Role::cancel, {}}}),
         u"RD"_qs},
        {"a word's first letter taken",
         question({{u"&Save"_qs, Role::accept, {}}, {u"Cancel"_qs, Role::cancel, {}}, {u"Don't Save"_qs, Role::destructive, {}}}),
         u"SCD"_qs},
        {"a marked letter taken by an earlier mark",
         question({{u"&Copy"_qs, Role::accept, {}}, {u"&Cancel"_qs, Role::cancel, {}}}), u"CA"_qs},
        {"a kept ampersand", question({{u"Save && Quit"_qs, Role::accept, {}}, {u"Quit"_qs, Role::cancel, {}}}),
         u"SQ"_qs},
    };
    QWidget window;
    window.resize(500, 400);
    window.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(size_t(c.keys.size()), c.alert.buttons.size());
        for (qsizetype index = 0; index < c.keys.size(); ++index) {
            SCOPED_TRACE(index);
            // Qt's key codes for A to Z equal the upper-case letters' code points, so each letter
            // maps straight to its key.
            const QKeySequence alt(QKeyCombination(Qt::AltModifier, Qt::Key(c.keys.at(index).unicode())));
            QStringList shown;
            QList<QKeySequence> mnemonics;
            test::whenModalShows([&](QDialog &dialog) {
                auto &box = static_cast<QMessageBox &>(dialog);
                for (QAbstractButton *button : box.buttons()) {
                    shown.append(button->text());
                    mnemonics.append(QKeySequence::mnemonic(button->text()));
                }
                QTest::keyClick(box.windowHandle(), Qt::Key(c.keys.at(index).unicode()), Qt::AltModifier);
            });
            // Pressing each button's Alt key must answer that button's index; the texts shown are
            // printed on failure.
            EXPECT_EQ(prompter()->ask(c.alert, &window), int(index)) << shown.join(u" | ").toStdString();
            EXPECT_TRUE(mnemonics.contains(alt)) << shown.join(u" | ").toStdString();
            // Each Alt key must belong to exactly one button, or Qt could not tell which one to
            // press.
            EXPECT_EQ(mnemonics.count(alt), 1);
        }
    }
}

TEST(Prompter, TextsFromTheUsersDataAreNeverMarkup)
{
    const Alert alert = notice(Alert::Style::critical, QStringLiteral("<b>name</b> conflicts"),
                               QStringLiteral("<a href='x'>choose</a> another"), QStringLiteral("OK"));
    const Seen seen = shownNotice(alert);
    ASSERT_TRUE(seen.open);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    // Names from the user's data show as literal tags, not bold text or a link.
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
    // The informative label must be wide enough for its text on one line, not wrapped under the
    // shorter message.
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
        // The box shows exactly the alert icon's pixmap at the style's icon size and the
        // application's pixel ratio.
        EXPECT_EQ(seen.iconPicture.toImage(),
                  icon.pixmap(QSize(seen.iconSide, seen.iconSide), qApp->devicePixelRatio()).toImage())
            << "the picture shown is that icon's";
    }
}

TEST(Prompter, NoticeClosesWithReturnAndEscape)
{
    const Alert alert = notice(Alert::Style::warning, QStringLiteral("Done."), {}, QStringLiteral("OK"));
    // With one button, Return and Escape both answer 0.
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
        // An answer may be a function of the alert; here it picks the escape button, Cancel, which
        // is index 1.
        script.answer([](const Alert &alert) { return alert.escapeButton; });
        EXPECT_EQ(prompter()->ask(first, nullptr), 0);
        EXPECT_EQ(prompter()->ask(second, &window), 1);
        ASSERT_EQ(script.questions().size(), 2u);
        EXPECT_EQ(script.questions()[0].alert.message, u"first"_qs);
        EXPECT_FALSE(script.questions()[0].hadWindow);
        EXPECT_EQ(script.questions()[1].window, &window);

        int answer = 0;
        // A third question is beyond the two scripted answers: it records a non-fatal failure and
        // answers -1.
        EXPECT_NONFATAL_FAILURE(answer = prompter()->ask(first, nullptr), "did not expect");
        EXPECT_EQ(answer, -1);
    }
    // A script destroyed with an answer still unused also records a non-fatal failure.
    EXPECT_NONFATAL_FAILURE(
        {
            test::ScriptedPrompter script;
            script.answer(0);
        },
        "left");
    // Gone, it leaves the message boxes in place again.
    EXPECT_NE(dynamic_cast<MessageBoxPrompter *>(prompter().get()), nullptr);
}

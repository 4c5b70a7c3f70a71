/*
 * Tests the duplicate-profile question dialog in two ways: run on its own, checking the code that
 * each button or key returns, and raised by a real import whose entries clash with stored
 * profiles, checking which questions came and what the store holds afterwards. A DialogScript
 * owned by the fixture polls every 5 ms for an active modal ImportingAlertDialog and plays the
 * next queued answer on it, recording what that dialog showed. Answers must be pushed before the
 * dialog opens, since runModal and the import block until a scripted answer closes each dialog.
 * The fixture installs the dialog for its window and clears the factory again on teardown.
 */
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"

#include "TarnTunnel/model/Localized.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>

using namespace tarn;
using namespace tarn::testing;

namespace {

// Answers each duplicate question as a user would, through the real dialog's widgets, once the dialog is on the
// screen and active; records what it showed. A question beyond the script fails the case and is skipped (Escape),
// so no case hangs in the dialog's modal loop.
class DialogScript
{
public:
    using Answer = std::function<void(ImportingAlertDialog &)>;

    // What one dialog showed, read from its widgets before the answer is played, so a click on the
    // apply-to-all box by that answer does not change boxChecked.
    struct Shown
    {
        QString question;
        Qt::TextFormat format = Qt::AutoText;
        bool skipIsDefault = false;
        bool boxChecked = false;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget *parent = nullptr;
    };

    // The poll runs for the script's whole life and fires only while events are processed, which
    // includes the dialog's own modal loop, so each dialog is answered from inside the call that
    // opened it.
    DialogScript()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { answerOpenDialog(); });
        m_poll.start(5);
    }

    // Answers are played in push order, one for each dialog that appears.
    void push(Answer answer) { m_answers.push_back(std::move(answer)); }
    const QList<Shown> &shown() const { return m_shown; }
    // Answers pushed but never played; zero after a case means every expected question came.
    size_t unused() const { return m_answers.size(); }

    // Builds an answer that, when applyToAll is set, ticks the box before clicking the button, so
    // the box is already checked when the button ends the dialog. The button is reached through a
    // pointer to a getter, so the same builder serves Replace, Skip and Keep Both; for example,
    // click(&D::replaceButton, true) clicks the box and then Replace.
    static Answer click(QPushButton *(ImportingAlertDialog::*button)() const, bool applyToAll = false)
    {
        return [button, applyToAll](ImportingAlertDialog &dialog) {
            if (applyToAll)
                QTest::mouseClick(dialog.applyToAllBox(), Qt::LeftButton);
            QTest::mouseClick((dialog.*button)(), Qt::LeftButton);
        };
    }
    // The key goes to the dialog widget itself, so the dialog's own key handling decides the
    // outcome (the tests use Return and Escape).
    static Answer key(Qt::Key key)
    {
        return [key](ImportingAlertDialog &dialog) { QTest::keyClick(&dialog, key); };
    }
    // Alt and the letter, through the window as the system delivers it (so that it meets the shortcuts first); a
    // letter that no button shows fails the case and skips, so that the case does not wait in the dialog forever.
    static Answer altKey(Qt::Key key)
    {
        return [key](ImportingAlertDialog &dialog) {
            // The sequence that a button's mnemonic must equal: a button whose text marks R as its
            // letter has the mnemonic Alt+R, which matches altKey(Qt::Key_R).
            const QKeySequence alt(QKeyCombination(Qt::AltModifier, key));
            const auto buttons = dialog.findChildren<QAbstractButton *>();
            if (std::none_of(buttons.begin(), buttons.end(),
                             [&](const QAbstractButton *b) { return QKeySequence::mnemonic(b->text()) == alt; })) {
                ADD_FAILURE() << "no button shows " << alt.toString().toStdString();
                QTest::keyClick(&dialog, Qt::Key_Escape);
                return;
            }
            // Sent to the window handle rather than to the widget, so the event takes the same
            // route as a key from the windowing system.
            QTest::keyClick(dialog.windowHandle(), key, Qt::AltModifier);
        };
    }

private:
    void answerOpenDialog()
    {
        // Only the active modal widget counts, and only when it is an ImportingAlertDialog that is
        // visible and active; on any other tick nothing happens and the poll tries again.
        auto *dialog = qobject_cast<ImportingAlertDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !dialog->isActiveWindow() || dialog->property("answered").toBool())
            return;
        // The dynamic property marks this dialog instance, so ticks that fire while it is still
        // closing neither answer it again nor record it twice. A new dialog starts without the
        // property.
        dialog->setProperty("answered", true);
        m_shown.append({dialog->questionLabel()->text(), dialog->questionLabel()->textFormat(),
                        dialog->skipButton()->isDefault(), dialog->applyToAllBox()->isChecked(),
                        dialog->windowModality(), dialog->parentWidget()});
        // The dialog is already recorded in m_shown at this point, so the size checks in the tests
        // count an unexpected question as well.
        if (m_answers.empty()) {
            ADD_FAILURE() << "a duplicate question the script did not expect: " << dialog->questionLabel()->text().toStdString();
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        Answer answer = std::move(m_answers.front());
        m_answers.pop_front();
        answer(*dialog);
    }

    // The poll timer that drives every answer; as a member it stops when the script is destroyed.
    QTimer m_poll;
    // Pending answers, taken from the front.
    std::deque<Answer> m_answers;
    // Every dialog seen, answered or not, in the order seen; the tests compare slices of it.
    QList<Shown> m_shown;
};

// Fixture: a shown 600x400 host window, three saved profiles at stored.example.org whose UUIDs are
// kept in order, and the dialog installed for that window.
class ImportingAlertDialogTest : public ProfileStoreTest
{
protected:
    ImportingAlertDialogTest()
    {
        window.resize(600, 400);
        window.show();
        // Installed once the window exists; the tests expect the dialog to take this window as its
        // parent.
        ImportingAlertDialog::install(&window);
        for (const char *name : {"alpha", "bravo", "charlie"}) {
            // Stored with an address that differs from the one the import brings, so a replace
            // shows in stored().
            Profile *profile = addProfile(QString::fromUtf8(name), QStringLiteral("stored.example.org"));
            uuids.append(profile->uuid());
        }
        // Saved, so that the import finds the three as stored profiles.
        view().save();
    }
    // Clears the installed factory, so nothing raises this fixture's dialog once the window is
    // gone.
    ~ImportingAlertDialogTest() override { setImportingAlertFactory({}); }

    // The three stored profiles again, with a new address, plus one new profile.
    QJsonArray entries() const
    {
        QJsonArray entries;
        const char *names[] = {"alpha", "bravo", "charlie"};
        // The first three entries reuse the stored UUIDs, which is what makes each one a duplicate
        // that raises a question. The delta entry has no uuid and is added without asking.
        for (int i = 0; i < 3; ++i)
            entries.append(QJsonObject{{QStringLiteral("uuid"), uuids[i].toString(QUuid::WithoutBraces)},
                                       {QStringLiteral("name"), QString::fromUtf8(names[i])},
                                       {QStringLiteral("address"), QStringLiteral("imported.example.org")},
                                       {QStringLiteral("forwardings"), QJsonArray{}}});
        entries.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("delta")},
                                   {QStringLiteral("address"), QStringLiteral("imported.example.org")},
                                   {QStringLiteral("forwardings"), QJsonArray{}}});
        return entries;
    }

    // "name@address" of every stored tunnel profile, sorted.
    QStringList stored()
    {
        QStringList lines;
        // No profiles at all (an empty optional) gives an empty list.
        for (const Profile *profile : Profile::allTunnels(&view()).value_or(std::vector<Profile *>{}))
            lines.append(profile->name() + u'@' + profile->address());
        // Sorted, so that comparisons ignore the order the store returns.
        lines.sort();
        return lines;
    }

    static QString question(const char *name)
    {
        // The expected duplicate question for name, built from the same localized string the
        // import uses.
        return formatted(localized("profile.import.replace-alert.message"), {QString::fromUtf8(name)});
    }

    // Members are destroyed in reverse order, so script goes first and its poll stops before the
    // window is destroyed.
    QWidget window;
    QList<QUuid> uuids;
    // Declared after window, so it is constructed after the window and polls only once the fixture
    // is built.
    DialogScript script;
};

} // namespace

// Each case opens a new dialog with a question that contains HTML markup and expects the code of
// the scripted answer, with apply-to-all left unticked.
TEST_F(ImportingAlertDialogTest, EachButtonEndsTheQuestionWithItsCode)
{
    using D = ImportingAlertDialog;
    struct Case
    {
        const char *name;
        DialogScript::Answer answer;
        int code;
    };
    // Return and Escape both give skip, which agrees with Skip being the default button as checked
    // below; each Alt case maps a button's own letter to that button's code.
    const Case cases[] = {
        {"Replace", DialogScript::click(&D::replaceButton), ImportingAlert::replace},
        {"Skip", DialogScript::click(&D::skipButton), ImportingAlert::skip},
        {"Keep Both", DialogScript::click(&D::keepBothButton), ImportingAlert::keepBoth},
        {"Return", DialogScript::key(Qt::Key_Return), ImportingAlert::skip},
        {"Escape", DialogScript::key(Qt::Key_Escape), ImportingAlert::skip},
        {"Alt+R", DialogScript::altKey(Qt::Key_R), ImportingAlert::replace},
        {"Alt+S", DialogScript::altKey(Qt::Key_S), ImportingAlert::skip},
        {"Alt+K", DialogScript::altKey(Qt::Key_K), ImportingAlert::keepBoth},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script.push(c.answer);
        // A new dialog for each case, so each starts unanswered and with the box clear.
        ImportingAlertDialog dialog(&window);
        // runModal returns only after the script's answer has closed the dialog, so the answer
        // must be queued before this line.
        EXPECT_EQ(dialog.runModal(QStringLiteral("An item named “<b>x</b>” already exists.")), c.code);
        EXPECT_FALSE(dialog.applyToAll());
    }
    // One record for each case shows that every dialog was answered once and that no extra dialog
    // appeared.
    ASSERT_EQ(script.shown().size(), std::size(cases));
    const DialogScript::Shown &shown = script.shown().front();
    EXPECT_EQ(shown.question, u"An item named “<b>x</b>” already exists."_qs);
    // The markup comes back verbatim in plain text format, so a name that contains tags is shown
    // as typed rather than rendered.
    EXPECT_EQ(shown.format, Qt::PlainText);
    EXPECT_TRUE(shown.skipIsDefault);
    EXPECT_FALSE(shown.boxChecked);
    // Window-modal with the host window as parent: the question belongs to that window and leaves
    // other windows usable.
    EXPECT_EQ(shown.modality, Qt::WindowModal);
    EXPECT_EQ(shown.parent, &window);
}

// Each case imports the same four entries twice. The first question's answer, when applied to all,
// must decide the rest of that import, and the second round must ask again.
TEST_F(ImportingAlertDialogTest, AnAnswerWithApplyToAllHoldsForTheRestOfTheImportAndANewImportAsksAgain)
{
    using D = ImportingAlertDialog;
    struct Case
    {
        const char *name;
        std::vector<DialogScript::Answer> answers;
        QStringList questions;
        QStringList stored;
        int imported;
    };
    const QString old = QStringLiteral("@stored.example.org");
    const QString fresh = QStringLiteral("@imported.example.org");
    // In "one answer each", alpha is skipped, bravo replaced and charlie skipped with Escape, so
    // only bravo and delta count as imported: 2. Keep both adds a copy named with " 2" beside each
    // original, so all four entries count.
    const Case cases[] = {
        {"replace, then for all",
         {DialogScript::click(&D::replaceButton, true)},
         {question("alpha")},
         {u"alpha"_qs + fresh, u"bravo"_qs + fresh, u"charlie"_qs + fresh, u"delta"_qs + fresh},
         4},
        {"skip for all",
         {DialogScript::click(&D::skipButton, true)},
         {question("alpha")},
         {u"alpha"_qs + old, u"bravo"_qs + old, u"charlie"_qs + old, u"delta"_qs + fresh},
         1},
        {"one answer each",
         {DialogScript::click(&D::skipButton), DialogScript::click(&D::replaceButton), DialogScript::key(Qt::Key_Escape)},
         {question("alpha"), question("bravo"), question("charlie")},
         {u"alpha"_qs + old, u"bravo"_qs + fresh, u"charlie"_qs + old, u"delta"_qs + fresh},
         2},
        {"keep both for all",
         {DialogScript::click(&D::keepBothButton, true)},
         {question("alpha")},
         {u"alpha"_qs + old, u"alpha 2"_qs + fresh, u"bravo"_qs + old, u"bravo 2"_qs + fresh, u"charlie"_qs + old,
          u"charlie 2"_qs + fresh, u"delta"_qs + fresh},
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the three stored profiles; twice, so that the second import must ask again.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // Drops whatever the previous round added (delta and any " 2" copies) by keeping only
            // the fixture's three UUIDs.
            for (Profile *profile : Profile::allTunnels(&view()).value_or(std::vector<Profile *>{})) {
                if (!uuids.contains(profile->uuid()))
                    view().deleteObject(profile);
            }
            // Undoes any replace from the previous round, so every duplicate differs again.
            for (Profile *profile : Profile::allTunnels(&view()).value_or(std::vector<Profile *>{}))
                profile->setAddress(QStringLiteral("stored.example.org"));
            view().save();
            // The record is cumulative, so this marks where this round's questions begin.
            const qsizetype askedBefore = script.shown().size();
            for (const DialogScript::Answer &answer : c.answers)
                script.push(answer);

            // The real import; the script answers every dialog it raises.
            const test::ImportOutcome outcome = test::importEntries(view(), entries());

            QStringList asked;
            for (qsizetype i = askedBefore; i < script.shown().size(); ++i)
                asked.append(script.shown()[i].question);
            EXPECT_EQ(asked, c.questions);
            // A left-over answer would mean a question that never came, and it would be played in
            // the next round.
            EXPECT_EQ(script.unused(), 0u);
            EXPECT_EQ(outcome.error, std::nullopt);
            EXPECT_EQ(outcome.imported, c.imported);
            QStringList expected = c.stored;
            expected.sort();
            EXPECT_EQ(stored(), expected);
        }
    }
}

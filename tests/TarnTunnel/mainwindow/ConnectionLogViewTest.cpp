// The connection log view over a real session's log (a session whose launcher only counts), its lines written as
// the session's log handler writes them: it builds its document from the log when it opens and keeps it the log's
// text (colours and cuts included), opens at the last line, follows the end only from the bottom, shows what was
// logged while it was closed, and keeps the log readable once the session is gone.
#include "TarnTunnel/mainwindow/ConnectionLogView.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace tarn;

namespace {

class ConnectionLogViewTest : public tarn::testing::ProfileStoreTest
{
protected:
    ConnectionLogViewTest()
    {
        Profile *profile = addProfile(QStringLiteral("log"));
        view().save();
        session = dispatch::MainQueue::makeShared<TunnelSession>(
            *profile, std::make_unique<test::FakeLauncher>(record),
            [](const QString &, const QUuid &, const QUuid &, const QString &) {});
        // The session's own first line arrives through the main queue.
        test::processEvents();
    }

    // Lines as ssh's debug output fills a log: written straight into the document, as the handler does on the main
    // thread.
    void appendLines(int count)
    {
        for (int i = 0; i < count; ++i)
            session->textStorageLogHandler()->append(
                {QStringLiteral("debug1: line %1 of the connection log, as ssh -v writes it").arg(++m_lines),
                 spdlog::level::debug});
    }
    QString lastLine() const { return session->connectionLog()->lastLine(); }

    std::unique_ptr<ConnectionLogView> openView()
    {
        auto logView = std::make_unique<ConnectionLogView>();
        logView->setSession(session.get());
        logView->resize(600, 300);
        logView->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(logView.get()));
        return logView;
    }

    // Whether the last line lies inside the viewport.
    static bool lastLineVisible(ConnectionLogView &logView)
    {
        QTextDocument *document = logView.document();
        const QRectF last = document->documentLayout()->blockBoundingRect(document->lastBlock());
        const int top = logView.verticalScrollBar()->value();
        return last.top() >= top && last.bottom() <= top + logView.viewport()->height() + 1;
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            test::processEvents();
    }

    std::shared_ptr<test::LauncherRecord> record = std::make_shared<test::LauncherRecord>();
    std::shared_ptr<TunnelSession> session;

private:
    int m_lines = 0;
};

TEST_F(ConnectionLogViewTest, OpensAtTheLastLineOfALongLog)
{
    appendLines(5000);
    auto logView = openView();
    QScrollBar *bar = logView->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(lastLineVisible(*logView));
    EXPECT_EQ(logView->log(), session->connectionLog());
    EXPECT_EQ(logView->document()->toPlainText(), session->connectionLog()->toPlainText());
    EXPECT_TRUE(logView->isReadOnly());
    EXPECT_FALSE(logView->document()->isUndoRedoEnabled());
}

TEST_F(ConnectionLogViewTest, FollowsTheEndOnlyFromTheBottom)
{
    appendLines(300);
    auto logView = openView();
    QScrollBar *bar = logView->verticalScrollBar();

    // One pixel up: new lines leave the position alone.
    bar->setValue(bar->maximum() - 1);
    const int position = bar->value();
    appendLines(100);
    settle();
    EXPECT_EQ(bar->value(), position);
    EXPECT_FALSE(lastLineVisible(*logView));

    // Back at the bottom, a burst ends with its last line shown, and so does the next one.
    bar->setValue(bar->maximum());
    for (int burst : {1000, 1}) {
        SCOPED_TRACE(burst);
        appendLines(burst);
        settle();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(lastLineVisible(*logView));
    }
}

TEST_F(ConnectionLogViewTest, FollowsTheEndOfALogAtItsCap)
{
    // Filled up to the cap: the next line drops the older half of the log.
    while (session->connectionLog()->characterCount() <= TextStorageLogHandler::storageLimit)
        appendLines(1);
    auto logView = openView();
    QScrollBar *bar = logView->verticalScrollBar();
    for (int burst = 0; burst < 3; ++burst) {
        SCOPED_TRACE(burst);
        appendLines(1000);
        settle();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(lastLineVisible(*logView));
    }
}

TEST_F(ConnectionLogViewTest, AnOpenViewKeepsTheLogsTextAndColoursAcrossCuts)
{
    // Entries of several lines and of other line breaks, in turns of levels, until the log has been cut twice.
    auto logView = openView();
    const spdlog::level::level_enum levels[] = {spdlog::level::debug, spdlog::level::info, spdlog::level::warn};
    int cuts = 0;
    QObject::connect(session->connectionLog().get(), &ConnectionLog::cut, logView.get(), [&cuts] { ++cuts; });
    for (int entry = 0; cuts < 2; ++entry) {
        const QString text = QStringLiteral("entry %1 starts\r\nand goes on\rto its %2").arg(entry).arg(QString(400, u'.'));
        session->textStorageLogHandler()->append({text, levels[entry % 3], entry % 7 == 0});
    }
    const ConnectionLog &log = *session->connectionLog();
    QTextDocument *shown = logView->document();
    EXPECT_EQ(shown->toPlainText(), log.toPlainText());
    EXPECT_TRUE(shown->firstBlock().text().startsWith(QLatin1String("entry "))) << qPrintable(shown->firstBlock().text());

    // The same document as a view opened now builds, block by block and colour by colour.
    QTextDocument fresh;
    log.render(fresh);
    ASSERT_EQ(shown->blockCount(), fresh.blockCount());
    for (QTextBlock a = shown->firstBlock(), b = fresh.firstBlock(); a.isValid(); a = a.next(), b = b.next()) {
        ASSERT_EQ(a.text(), b.text());
        if (!a.text().isEmpty()) {
            ASSERT_EQ(a.begin().fragment().charFormat().foreground(), b.begin().fragment().charFormat().foreground())
                << qPrintable(a.text());
        }
        ASSERT_EQ(a.blockFormat().lineHeight(), 120);
    }
}

TEST_F(ConnectionLogViewTest, ReopeningShowsTheLinesLoggedMeanwhile)
{
    appendLines(50);
    openView().reset();
    appendLines(200);
    const QString last = lastLine();
    auto logView = openView();
    EXPECT_EQ(logView->document()->lastBlock().text(), last);
    EXPECT_TRUE(lastLineVisible(*logView));
}

TEST_F(ConnectionLogViewTest, KeepsTheLogReadableOnceTheSessionIsGone)
{
    appendLines(400);
    auto logView = openView();
    QPointer<ConnectionLog> log = session->connectionLog().get();
    const QString last = lastLine();

    session.reset();
    settle();
    EXPECT_TRUE(record->destroyed) << "the view kept the session";
    EXPECT_EQ(logView->session(), nullptr);
    ASSERT_TRUE(log);
    // Painted, scrolled and painted again over the document the session left behind.
    EXPECT_FALSE(logView->grab().isNull());
    logView->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(logView->grab().isNull());
    EXPECT_EQ(logView->document()->lastBlock().text(), last);

    logView.reset();
    settle();
    EXPECT_FALSE(log) << "the last holder of the log has gone";
}

TEST_F(ConnectionLogViewTest, AViewWithoutASessionShowsAnEmptyLogOfItsOwn)
{
    ConnectionLogView logView;
    logView.setSession(nullptr);
    EXPECT_EQ(logView.log(), nullptr);
    EXPECT_TRUE(logView.document()->isEmpty());
    EXPECT_TRUE(session->connectionLog()->lineCount() > 0);
}

TEST(ConnectionLogPopupPlacement, KeepsThePopupOnTheScreen)
{
    const QRect screen(0, 0, 1280, 1000);
    const QSize wanted = ConnectionLogPopup::preferredSize;
    struct Case
    {
        const char *what;
        QRect anchor;
        QRect expected;
    };
    const Case cases[] = {
        {"room below", QRect(100, 100, 60, 30), QRect(100, 130, 640, 360)},
        {"at the right edge: moved left", QRect(1200, 100, 60, 30), QRect(640, 130, 640, 360)},
        {"at the bottom: above the anchor", QRect(100, 900, 60, 30), QRect(100, 540, 640, 360)},
        {"no room either way: below unless above is larger, shrunk", QRect(100, 300, 60, 400),
         QRect(100, 700, 640, 300)},
        {"no room either way: above when it is larger, shrunk", QRect(100, 330, 60, 400), QRect(100, 0, 640, 330)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed = ConnectionLogPopup::placement(c.anchor, screen, wanted);
        EXPECT_EQ(placed, c.expected);
        EXPECT_TRUE(screen.contains(placed));
    }
    // A screen smaller than the popup: shrunk to the screen.
    const QRect small(0, 0, 500, 300);
    EXPECT_TRUE(small.contains(ConnectionLogPopup::placement(QRect(450, 10, 40, 20), small, wanted)));
}

} // namespace

// The connection log: entries, time stamps, colours (as a document built from the log shows them), the cap and the
// hand-over to the main thread.
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include "MiscWidgets/Contrast.h"
#include "TestSupport.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tarn;
using tarn::test::processEvents;
using tarn::test::waitUntil;

namespace {

// The source whose entries carry no time stamp, as the time-stamp test's rows show.
constexpr char vanilla[] = "vanilla";

class TextStorageLogHandlerTest : public ::testing::Test
{
protected:
    // Logs and waits until the entry is in the log.
    void logNow(spdlog::level::level_enum level, const QString &message, const QString &source)
    {
        // Entries reach the log asynchronously, so the helper waits until the character count
        // changes.
        const qsizetype before = log.characterCount();
        handler->log(level, message, source);
        ASSERT_TRUE(waitUntil([&] { return log.characterCount() != before; }));
    }

    QString text() const { return log.toPlainText(); }
    // characterCount counts one more than the text's size (an empty log gives 0 here), as the
    // limit test's exact comparisons rely on.
    qsizetype length() const { return log.characterCount() - 1; }
    // The log as a view shows it.
    std::unique_ptr<QTextDocument> shown() const
    {
        // Renders into a fresh document, the way a view would show the log.
        auto document = std::make_unique<QTextDocument>();
        log.render(*document);
        return document;
    }

    ConnectionLog log;
    // Declared after log, so log exists before the handler receives its address.
    std::shared_ptr<TextStorageLogHandler> handler = TextStorageLogHandler::create(&log);
};

TEST_F(TextStorageLogHandlerTest, EntriesAreSeparatedBySingleLineBreaks)
{
    logNow(spdlog::level::info, QStringLiteral("## web ##"), QLatin1String(vanilla));
    EXPECT_EQ(text(), QStringLiteral("## web ##"));
    logNow(spdlog::level::info, QStringLiteral("two\nlines"), QLatin1String(vanilla));
    // An entry ending in a break keeps that break in addition to the separator, which produces the
    // empty line before "last".
    logNow(spdlog::level::info, QStringLiteral("ends in a break\n"), QLatin1String(TextStorageLogHandler::stderrSource));
    logNow(spdlog::level::info, QStringLiteral("last"), QLatin1String(vanilla));
    EXPECT_EQ(text(), QStringLiteral("## web ##\ntwo\nlines\nends in a break\n\nlast"));

    // Every break a text document knows is a line break: the log and a document built from it keep one text.
    log.clear();
    // CRLF turns into one break, not two, and CR and U+2029 each turn into one as well.
    logNow(spdlog::level::info, QStringLiteral("crlf\r\ncr\rparagraph\u2029end"), QLatin1String(vanilla));
    EXPECT_EQ(text(), QStringLiteral("crlf\ncr\nparagraph\nend"));
    EXPECT_EQ(shown()->toPlainText(), text());
    // Equal character counts show the rendered document has no extra or lost separators.
    EXPECT_EQ(shown()->characterCount(), log.characterCount());
}

TEST_F(TextStorageLogHandlerTest, TimeStampUnlessFromSshOutput)
{
    // A stamp is hh:mm:ss followed by one space and the message.
    const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d message$"));
    struct Row
    {
        const char *source;
        bool stamped;
    };
    // Only the exact sources "vanilla" and "stderr" go unstamped. Case counts, so "Vanilla" is
    // stamped, and an empty source is stamped too.
    const Row rows[] = {{"vanilla", false}, {"stderr", false}, {"ssh", true}, {"", true}, {"Vanilla", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.source);
        log.clear();
        logNow(spdlog::level::info, QStringLiteral("message"), QString::fromLatin1(row.source));
        if (row.stamped)
            EXPECT_TRUE(stamped.match(text()).hasMatch()) << qPrintable(text());
        else
            EXPECT_EQ(text(), QStringLiteral("message"));
    }

    // Through spdlog loggers, whose names are the sources.
    log.clear();
    // The logger's name is the source; "plain {}" with 1 formats to "plain 1", which stays
    // unstamped under vanilla.
    makeSourceLogger(handler, QLatin1String(vanilla))->info("plain {}", 1);
    makeSourceLogger(handler, QStringLiteral("session"))->warn("message");
    ASSERT_TRUE(waitUntil([&] { return log.lineCount() == 2; }));
    EXPECT_EQ(log.firstLine(), QStringLiteral("plain 1"));
    EXPECT_TRUE(stamped.match(log.lastLine()).hasMatch()) << qPrintable(text());
}

TEST_F(TextStorageLogHandlerTest, EachLevelHasItsColourAndTheFixedFont)
{
    // Five levels yield five entries and so five blocks, which are checked in logging order.
    const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::info, spdlog::level::warn,
                                                spdlog::level::err, spdlog::level::critical};
    for (const auto level : levels)
        logNow(level, QStringLiteral("x"), QLatin1String(vanilla));
    const auto document = shown();
    ASSERT_EQ(document->blockCount(), 5);
    QTextBlock block = document->firstBlock();
    for (const auto level : levels) {
        // Reads the colour from the first fragment of each block, which holds that entry's text.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        EXPECT_EQ(format.foreground().color(), TextStorageLogHandler::color(level)) << int(level);
        EXPECT_EQ(format.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        EXPECT_EQ(block.blockFormat().lineHeight(), 120);
        block = block.next();
    }
    // Red for errors, reading as text on the log's ground.
    const QColor ground = QGuiApplication::palette().color(QPalette::Base);
    for (const auto level : {spdlog::level::err, spdlog::level::critical}) {
        const QColor red = TextStorageLogHandler::color(level);
        EXPECT_GE(contrastRatio(red, ground), textContrast) << int(level);
        // Red must dominate: for example (200, 60, 40) passes, since 200 > 2 × 60.
        EXPECT_GT(red.red(), 2 * std::max(red.green(), red.blue())) << int(level);
    }
    EXPECT_NE(TextStorageLogHandler::color(spdlog::level::err), TextStorageLogHandler::color(spdlog::level::critical));
    EXPECT_NE(TextStorageLogHandler::color(spdlog::level::debug), TextStorageLogHandler::color(spdlog::level::info));
}

TEST_F(TextStorageLogHandlerTest, AnInfoLineMarkedAsANoticeHasTheNoticeColour)
{
    // The mark as another library would hold it: the same texts at other addresses.
    const std::string file(TextStorageLogHandler::noticeMark.filename);
    const std::string function(TextStorageLogHandler::noticeMark.funcname);
    const spdlog::source_loc copied{file.c_str(), TextStorageLogHandler::noticeMark.line, function.c_str()};
    struct Row
    {
        const char *name;
        spdlog::source_loc location;
        spdlog::level::level_enum level;
        QColor expected;
    };
    const Row rows[] = {
        {"notice", TextStorageLogHandler::noticeMark, spdlog::level::info, TextStorageLogHandler::noticeColor()},
        {"the mark's copy", copied, spdlog::level::info, TextStorageLogHandler::noticeColor()},
        {"unmarked", {}, spdlog::level::info, TextStorageLogHandler::color(spdlog::level::info)},
        {"another location", {"SecureSession.cpp", 12, "log"}, spdlog::level::info,
         TextStorageLogHandler::color(spdlog::level::info)},
        // The mark makes a notice of an info line only.
        {"marked warning", TextStorageLogHandler::noticeMark, spdlog::level::warn,
         TextStorageLogHandler::color(spdlog::level::warn)},
    };
    const auto logger = makeSourceLogger(handler, QLatin1String(vanilla));
    for (const Row &row : rows)
        logger->log(row.location, row.level, row.name);
    // Waits for all five rows, which the loop above logged through one vanilla logger.
    ASSERT_TRUE(waitUntil([&] { return log.lineCount() == qsizetype(std::size(rows)); }));
    const auto document = shown();
    QTextBlock block = document->firstBlock();
    for (const Row &row : rows) {
        EXPECT_EQ(block.text(), QString::fromLatin1(row.name));
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), row.expected) << row.name;
        block = block.next();
    }
    EXPECT_NE(TextStorageLogHandler::noticeColor(), TextStorageLogHandler::color(spdlog::level::info));
    EXPECT_NE(TextStorageLogHandler::noticeColor(), TextStorageLogHandler::color(spdlog::level::warn));
}

TEST_F(TextStorageLogHandlerTest, LinesBelowTheLevelAreDropped)
{
    handler->setLogLevel(spdlog::level::info);
    handler->log(spdlog::level::debug, QStringLiteral("hidden"), QLatin1String(vanilla));
    makeSourceLogger(handler, QLatin1String(vanilla))->trace("hidden too");
    logNow(spdlog::level::info, QStringLiteral("shown"), QLatin1String(vanilla));
    EXPECT_EQ(text(), QStringLiteral("shown"));
}

TEST_F(TextStorageLogHandlerTest, CutAtTheLineOfTheMiddleCharacterOnceOverTheLimit)
{
    // A document of exactly the limit is left whole.
    const QString big(TextStorageLogHandler::storageLimit, u'a');
    logNow(spdlog::level::info, big, QLatin1String(vanilla));
    ASSERT_EQ(length(), TextStorageLogHandler::storageLimit);
    logNow(spdlog::level::info, QStringLiteral("b"), QLatin1String(vanilla));
    // A break and "b" make limit + 2 characters. The document is over the limit yet still whole,
    // so the cut waits for the next entry.
    EXPECT_EQ(length(), TextStorageLogHandler::storageLimit + 2);
    // Now over the limit: the middle character lies in the big line, which goes with its line break.
    logNow(spdlog::level::info, QStringLiteral("c"), QLatin1String(vanilla));
    EXPECT_EQ(text(), QStringLiteral("b\nc"));
}

TEST_F(TextStorageLogHandlerTest, ALongLogKeepsItsNewerHalfFromAnEntryStart)
{
    // Lines of 1000 characters numbered at their start, until the document has been cut once.
    const auto line = [](int n) { return QStringLiteral("%1 ").arg(n, 6, 10, QLatin1Char('0')).leftJustified(1000, u'.'); };
    int n = 0;
    qsizetype longest = 0;
    // Keeps logging while the length does not shrink, and stops right after the first entry whose
    // arrival made the log shorter, which is the first cut.
    while (length() >= longest) {
        longest = std::max(longest, length());
        handler->log(spdlog::level::info, line(n++), QLatin1String(vanilla));
        // Lets the queued entry land before the next length is measured.
        processEvents();
    }
    EXPECT_GT(longest, TextStorageLogHandler::storageLimit);
    EXPECT_LT(length(), TextStorageLogHandler::storageLimit / 2 + 2000);
    const QString first = log.firstLine();
    EXPECT_EQ(first.size(), 1000);
    // The first line is a whole entry, recognised by rebuilding it from its own number.
    EXPECT_EQ(first, line(first.left(6).toInt()));
    EXPECT_EQ(log.lastLine(), line(n - 1));
    // The lines from the first kept number to n − 1 are all present: none lost, none doubled.
    EXPECT_EQ(log.lineCount(), n - first.left(6).toInt());
    // The log holds about its text, not a copy per cut nor a buffer that doubled past the cap.
    EXPECT_LT(log.heldBytes(), qsizetype(sizeof(QChar)) * (TextStorageLogHandler::storageLimit * 9 / 8));
}

TEST_F(TextStorageLogHandlerTest, LinesFromOtherThreadsArriveInOrder)
{
    // The logger is moved into the worker, which writes 100 info lines from another thread.
    std::thread worker([logger = makeSourceLogger(handler, QLatin1String(vanilla))] {
        for (int i = 0; i < 100; ++i)
            logger->info("{}", i);
    });
    // Joining first means every line has been handed over before the main thread starts delivering
    // them.
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return log.lineCount() == 100; }));
    QStringList expected;
    for (int i = 0; i < 100; ++i)
        expected.append(QString::number(i));
    // Delivered in the order logged, one per line, and unstamped because the source is vanilla.
    EXPECT_EQ(text(), expected.join(u'\n'));
}

TEST_F(TextStorageLogHandlerTest, AReleasedHandlerDropsItsQueuedEntries)
{
    // The entry is still queued when the handler is released, and processing events afterwards
    // must not deliver it.
    handler->log(spdlog::level::info, QStringLiteral("late"), QLatin1String(vanilla));
    handler.reset();
    processEvents();
    EXPECT_TRUE(log.isEmpty());

    // A log gone before its handler takes no entries either.
    auto other = std::make_unique<ConnectionLog>();
    const auto orphan = TextStorageLogHandler::create(other.get());
    orphan->log(spdlog::level::info, QStringLiteral("late"), QLatin1String(vanilla));
    // The log is destroyed before its handler; afterwards the handler's storage() is null.
    other.reset();
    processEvents();
    EXPECT_EQ(orphan->storage(), nullptr);
}

TEST_F(TextStorageLogHandlerTest, MetadataIsKeptAndRemovedByNone)
{
    handler->setMetadata(QStringLiteral("session"), QStringLiteral("web"));
    EXPECT_EQ(handler->metadata(QStringLiteral("session")), QStringLiteral("web"));
    // Setting nullopt removes the key, and metadata() with no key then returns an empty
    // collection.
    handler->setMetadata(QStringLiteral("session"), std::nullopt);
    EXPECT_EQ(handler->metadata(QStringLiteral("session")), std::nullopt);
    EXPECT_TRUE(handler->metadata().isEmpty());
}

} // namespace

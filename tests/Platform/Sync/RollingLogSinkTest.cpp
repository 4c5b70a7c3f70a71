/*
 * Tests a sink that writes an spdlog logger's messages to files in one folder, named by prefix and
 * creation time, rolling by size or age and pruning old files. The fixture passes the sink a clock
 * lambda that reads its `now` field, so tests move time between writes; say(), files() and
 * content() drain the sink before checking disk. Calling open() again stands for a restart on the
 * same folder.
 */
#include "Platform/Sync/RollingLogSink.h"

#include <spdlog/logger.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using tarn::sync::RollingLogSink;

namespace {

const QString kPrefix = QStringLiteral("io.tarnssh.tunnel");

class RollingLogSinkTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Logs/Sync"));
    // The 89 milliseconds show up as "089" in file names.
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    RollingLogSink::Limits limits;
    std::shared_ptr<RollingLogSink> sink;
    std::shared_ptr<spdlog::logger> logger;

    void open()
    {
        // With the logger dropped first, reassigning sink leaves nothing holding the previous
        // sink, as after a restart.
        logger.reset();
        sink = std::make_shared<RollingLogSink>(folder, kPrefix, limits, [this] { return now; });
        logger = std::make_shared<spdlog::logger>("io.tarnssh.sync", sink);
        // Trace level lets the trace line in the first test reach the sink.
        logger->set_level(spdlog::level::trace);
    }
    // Written before the test moves the clock: the sink reads the time when it writes.
    void say(const std::string &text)
    {
        logger->info(text);
        sink->drain();
    }
    QStringList files()
    {
        sink->drain();
        return sink->logFiles();
    }
    QByteArray content(const QString &name)
    {
        sink->drain();
        QFile f(folder % u'/' % name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return f.readAll();
    }
};

TEST_F(RollingLogSinkTest, NamesTheFileAfterItsCreationAndWritesTimedLines)
{
    open();
    logger->info("hello");
    logger->trace("ends in a line feed\n");
    logger->error("level, {} and source never appear", "label");
    // The clock's 2026-03-04 05:06:07.089 becomes "2026-03-04--05-06-07-089" in the name.
    ASSERT_EQ(files(), QStringList{u"io.tarnssh.tunnel 2026-03-04--05-06-07-089.log"_qs});
    const QList<QByteArray> lines = content(files().first()).split('\n');
    // Each message ends in one line feed, so the split leaves an empty fourth part; the trace
    // text's own line feed is not doubled.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].isEmpty());
    // A timestamp with milliseconds after a colon, two spaces, then only the message.
    const QRegularExpression line(u"^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}  (.*)$"_qs);
    QStringList texts;
    for (int i = 0; i < 3; ++i) {
        const auto m = line.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        texts << m.captured(1);
    }
    EXPECT_EQ(texts, (QStringList{u"hello"_qs, u"ends in a line feed"_qs, u"level, label and source never appear"_qs}));
}

TEST_F(RollingLogSinkTest, ATakenNameGetsANumber)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile taken(folder % u"/io.tarnssh.tunnel 2026-03-04--05-06-07-089.log");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("someone else's\n");
    taken.close();
    // The existing 15-byte file exceeds 10 bytes, so it is not reused; the unmoved clock yields
    // the same name, so " 2" is added.
    limits.maxFileSize = 10; // too full to be continued
    open();
    say("x");
    EXPECT_EQ(files().first(), u"io.tarnssh.tunnel 2026-03-04--05-06-07-089 2.log"_qs);
    EXPECT_EQ(content(u"io.tarnssh.tunnel 2026-03-04--05-06-07-089.log"_qs), "someone else's\n");
}

TEST_F(RollingLogSinkTest, RollsBySizeAndByAgeAndKeepsTheNewestFive)
{
    limits.maxFileSize = 200;
    open();
    say("first file");
    // 86399 seconds is one second short of a day, so no roll yet; the next second makes the file a
    // day old.
    now = now.addSecs(86399);
    say("still the first file");
    EXPECT_EQ(files().size(), 1);
    now = now.addSecs(1);
    say("a day old: second file");
    EXPECT_EQ(files().size(), 2);
    // A 150-byte message plus its prefix cannot share a 200-byte file, so each write opens a file;
    // the millisecond step keeps names distinct.
    for (int i = 0; i < 10; ++i) {
        now = now.addMSecs(1);
        say(std::string(150, 'x'));
    }
    const QStringList kept = files();
    EXPECT_EQ(kept.size(), 5);
    EXPECT_FALSE(kept.contains(u"io.tarnssh.tunnel 2026-03-04--05-06-07-089.log"_qs));
    // The newest file, the open one, is listed first.
    EXPECT_EQ(kept.first(), sink->currentFile());
}

TEST_F(RollingLogSinkTest, KeepsFilesOnlyWithinTheByteLimit)
{
    limits.maxFileSize = 100;
    limits.maxTotalSize = 250;
    open();
    for (int i = 0; i < 6; ++i) {
        now = now.addMSecs(1);
        say(std::string(80, 'y'));
    }
    say("z");
    // Each closed file holds one 105-byte line; the newest two and the open one fit in 250 bytes.
    const QStringList kept = files();
    EXPECT_EQ(kept.size(), 3) << kept.join(u'|').toStdString();
}

TEST_F(RollingLogSinkTest, ARestartContinuesTheNewestUnclosedFileWithinTheLimits)
{
    open();
    say("before the restart");
    const QString first = files().first();
    // A minute later the newest file is under both limits, so the restart appends to it.
    now = now.addSecs(60);
    open();
    say("after the restart");
    EXPECT_EQ(files(), QStringList{first});
    EXPECT_TRUE(content(first).contains("after the restart"));

    // A day on, the file is too old and the restart opens a second one.
    now = now.addSecs(86400);
    open();
    say("a day later");
    EXPECT_EQ(files().size(), 2);
    EXPECT_NE(files().first(), first);
}

TEST_F(RollingLogSinkTest, ARolledFileIsNotContinued)
{
    limits.maxFileSize = 30;
    open();
    say("fills the first file");
    now = now.addMSecs(5);
    say("rolls into a second");
    const QString second = files().first();
    now = now.addMSecs(5);
    say("x"); // the second is full too: a third
    const QString third = files().first();
    ASSERT_NE(second, third);
    // With room now in the second and third files, the restart still continues only the newest,
    // the third.
    limits.maxFileSize = 1000;
    open();
    say("continued");
    EXPECT_EQ(files().first(), third);
    EXPECT_TRUE(content(third).contains("continued"));
}

TEST_F(RollingLogSinkTest, CriticalIsOnDiskWhenTheCallReturnsAfterWhatCameBefore)
{
    open();
    // With no drain, critical must write the queued info line and itself before returning.
    logger->info("queued");
    logger->critical("at once");
    const QString name = sink->logFiles().first();
    QFile f(folder % u'/' % name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    ASSERT_TRUE(text.contains("at once"));
    EXPECT_LT(text.indexOf("queued"), text.indexOf("at once"));
}

TEST_F(RollingLogSinkTest, RemakesAMissingFolderAndWithoutAPrefixWritesNothing)
{
    open();
    say("one");
    // The next write recreates the deleted folder and a file holding "two".
    ASSERT_TRUE(QDir(folder).removeRecursively());
    now = now.addSecs(1);
    logger->info("two");
    ASSERT_EQ(files().size(), 1);
    EXPECT_TRUE(content(files().first()).contains("two"));

    QTemporaryDir other;
    // With an empty prefix the sink creates no file, even for critical.
    auto silent = std::make_shared<RollingLogSink>(other.path(), QString());
    spdlog::logger quiet("quiet", silent);
    quiet.critical("nowhere");
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::Files).isEmpty());
}

} // namespace

/*
 * Writes spdlog messages as UTC-stamped lines into rolling files in one folder. sink_it_ formats
 * each line and queues it for the writer thread in writerLoop. A critical message skips the queue:
 * it writes the queued lines and then itself, under the file mutex, before returning. write
 * rotates and appends. openFile continues the newest file that was not archived, checking only
 * once, and otherwise creates a fresh name and prunes old files. m_queueMutex guards the queue and
 * the m_busy and m_stop flags, while m_fileMutex guards the descriptor and file state; both paths
 * take the queue lock first.
 */
#include "Platform/Sync/RollingLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarn::sync {

namespace {

// Set on a file once it is closed for good, so that a restart does not continue it.
constexpr const char *kArchivedAttribute = "user.io.tarnssh.archived";
// Every field is fixed width, so a stamp is always 24 characters; createdAt cuts exactly that many
// characters out of a file name, so this format and that cut must stay in step.
const QString kStampFormat = QStringLiteral("yyyy-MM-dd--HH-mm-ss-zzz");

} // namespace

// m_writer is declared last, so the thread starts only after every other member is built. Without
// a supplied clock the current UTC time is used.
RollingLogSink::RollingLogSink(QString folder, QString prefix, Limits limits, Now now)
    : m_folder(std::move(folder)),
      m_prefix(std::move(prefix)),
      m_limits(limits),
      m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); })),
      m_writer([this] { writerLoop(); })
{
}

RollingLogSink::~RollingLogSink()
{
    {
        std::lock_guard lock(m_queueMutex);
        // Set under the queue mutex so that the writer's wait predicate cannot miss it between
        // checking and sleeping.
        m_stop = true;
    }
    m_wake.notify_all();
    // The writer returns only once the queue is empty, so every queued line is written before the
    // descriptor is closed below.
    m_writer.join();
    std::lock_guard lock(m_fileMutex);
    if (m_fd >= 0)
        ::close(m_fd);
}

void RollingLogSink::sink_it_(const spdlog::details::log_msg &msg)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    const QString time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(u"yyyy/MM/dd HH:mm:ss:zzz");
    // The time and the text are separated by two spaces.
    QByteArray line = time.toUtf8() + "  " + QByteArray(msg.payload.data(), qsizetype(msg.payload.size()));
    if (!line.endsWith('\n'))
        line += '\n';
    // The queue lock is taken before the file lock, in the same order as writerLoop, so the two
    // paths cannot deadlock. Waiting for the file lock also lets a batch the writer is already
    // writing finish before the critical line.
    if (msg.level >= spdlog::level::critical) {
        // Everything queued before it goes first, then the message itself, before the call returns.
        std::unique_lock queueLock(m_queueMutex);
        std::deque<QByteArray> earlier;
        earlier.swap(m_queue);
        std::lock_guard fileLock(m_fileMutex);
        queueLock.unlock();
        for (const auto &l : earlier)
            write(l);
        write(line);
        return;
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void RollingLogSink::flush_()
{
    // Waits only until the writer has handed everything to write(); no fsync is issued.
    drain();
}

void RollingLogSink::drain()
{
    std::unique_lock lock(m_queueMutex);
    // Both conditions are needed: the writer empties the queue before it writes, so an empty queue
    // alone does not mean the lines are written.
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void RollingLogSink::writerLoop()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Returns only when stopping with nothing queued; a wake-up with an empty queue and no
        // stop goes back to waiting.
        if (m_queue.empty()) {
            if (m_stop)
                return;
            continue;
        }
        std::deque<QByteArray> batch;
        // The whole queue is taken at once, so producers can keep appending while this batch is
        // written without the queue lock.
        batch.swap(m_queue);
        // Keeps drain() waiting while this batch is in flight, even though the queue already looks
        // empty.
        m_busy = true;
        std::unique_lock fileLock(m_fileMutex);
        lock.unlock();
        for (const auto &line : batch)
            write(line);
        fileLock.unlock();
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

bool RollingLogSink::ensureFolder() const
{
    if (QFileInfo(m_folder).isDir() || QDir().mkpath(m_folder))
        return true;
    qWarning("Cannot create the log folder %s", qUtf8Printable(m_folder));
    return false;
}

QDateTime RollingLogSink::createdAt(const QString &fileName) const
{
    // The stamp starts after the prefix and one space. For example, with prefix "app" this is
    // mid(4, 24); a name that does not parse yields an invalid time.
    const QString stamp = fileName.mid(m_prefix.size() + 1, kStampFormat.size());
    QDateTime created = QDateTime::fromString(stamp, kStampFormat);
    created.setTimeSpec(Qt::UTC);
    return created;
}

QStringList RollingLogSink::logFiles() const
{
    if (m_prefix.isEmpty())
        return {};
    QStringList files;
    for (const auto &name : QDir(m_folder).entryList(QDir::Files)) {
        if (name.startsWith(m_prefix % u' ') && name.endsWith(u".log"))
            files << name;
    }
    // Newest first by creation time; the name breaks ties (" 2" after the plain name).
    std::sort(files.begin(), files.end(), [this](const QString &a, const QString &b) {
        const QDateTime ca = createdAt(a), cb = createdAt(b);
        if (ca != cb)
            return ca > cb;
        // Longer names sort first, so "x 10.log" comes before "x 9.log", and both come before the
        // plain "x.log" created in the same millisecond.
        return a.size() != b.size() ? a.size() > b.size() : a > b;
    });
    return files;
}

QString RollingLogSink::currentFile() const
{
    std::lock_guard lock(m_fileMutex);
    return m_file;
}

void RollingLogSink::write(const QByteArray &line)
{
    if (m_prefix.isEmpty())
        return;
    if (m_fd >= 0) {
        const bool full = m_fileSize >= m_limits.maxFileSize;
        // A file is replaced when it reaches the size limit, when it reaches the age limit, or
        // when it was deleted from outside.
        const bool old = m_fileCreated.secsTo(m_now()) >= m_limits.maxAge.count();
        if (full || old || !QFileInfo::exists(m_folder % u'/' % m_file))
            closeFile(true);
    }
    if (m_fd < 0 && !openFile())
        return;
    qint64 done = 0;
    while (done < line.size()) {
        // Partial writes are continued and EINTR is retried. Any other failure stops the line, and
        // only the bytes actually written are added to m_fileSize.
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    m_fileSize += done;
}

bool RollingLogSink::openFile()
{
    if (!ensureFolder())
        return false;
    const QDateTime now = m_now();
    // The newest file is considered for continuation only on the first open; every later open
    // makes a new file.
    if (!m_startupChecked) {
        m_startupChecked = true;
        const QStringList files = logFiles();
        if (!files.isEmpty()) {
            const QString newest = m_folder % u'/' % files.first();
            const QByteArray path = QFile::encodeName(newest);
            char flag = 0;
            // A result of zero or more means the attribute exists, i.e. closeFile(true) marked
            // this file as finished.
            const bool archived = ::getxattr(path.constData(), kArchivedAttribute, &flag, 1) >= 0;
            const QDateTime created = createdAt(files.first());
            const qint64 size = QFileInfo(newest).size();
            if (!archived && created.isValid() && created.secsTo(now) < m_limits.maxAge.count()
                && size < m_limits.maxFileSize) {
                // Opened without O_CREAT, so a file removed since the listing is not recreated
                // here.
                m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (m_fd >= 0) {
                    m_file = files.first();
                    m_fileCreated = created;
                    m_fileSize = size;
                    return true;
                }
            }
        }
    }
    const QString base = m_prefix % u' ' % now.toUTC().toString(kStampFormat);
    int failures = 0;
    // Suffix 1 gives the plain name, then " 2", " 3" and so on. O_EXCL skips taken names, and
    // EEXIST does not count as a failure; five other errors end the attempt.
    for (unsigned long suffix = 1; failures < 5; ++suffix) {
        const QString name = suffix == 1 ? QString(base % u".log") : QString(base % u' ' % QString::number(suffix) % u".log");
        const int fd = ::open(QFile::encodeName(m_folder % u'/' % name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_fd = fd;
            m_file = name;
            m_fileCreated = now.toUTC();
            m_fileSize = 0;
            // Pruning runs only when a file is created, which is when the number of files can
            // grow.
            prune();
            return true;
        }
        if (errno != EEXIST)
            ++failures;
    }
    qWarning("Cannot create a log file in %s", qUtf8Printable(m_folder));
    return false;
}

void RollingLogSink::closeFile(bool archive)
{
    if (archive) {
        // The archived mark keeps openFile from continuing this file after a restart; a failure to
        // set it is ignored.
        const char flag = '1';
        ::fsetxattr(m_fd, kArchivedAttribute, &flag, 1, 0);
    }
    ::close(m_fd);
    m_fd = -1;
    m_file.clear();
}

void RollingLogSink::prune()
{
    qint64 total = 0;
    int kept = 0;
    for (const auto &name : logFiles()) {
        const QString path = m_folder % u'/' % name;
        total += QFileInfo(path).size();
        // Files are walked newest first, and total counts every file seen, removed ones included.
        // With the default limits of five files and 20 MiB, a sixth file is removed, and once the
        // running total passes the byte limit every older file goes too. The current file is
        // always kept.
        const bool keep = kept < m_limits.maxFiles && total <= m_limits.maxTotalSize;
        if (keep || name == m_file)
            ++kept;
        else
            QFile::remove(path);
    }
}

} // namespace tarn::sync

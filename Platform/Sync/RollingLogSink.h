#pragma once

#include <spdlog/sinks/base_sink.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarn::sync {

struct RollingLogLimits
{
    qint64 maxFileSize = 1048576;
    std::chrono::seconds maxAge{86400};
    int maxFiles = 5;
    qint64 maxTotalSize = 20971520;
};

// A log destination of rolling files in one folder: "<prefix> yyyy-MM-dd--HH-mm-ss-SSS.log" (UTC creation time,
// " 2", " 3"... on a clash), lines "yyyy/MM/dd HH:mm:ss:SSS  <text>" in UTC. A file is closed and another begun at
// the size or age limit; after a new file the folder keeps the newest files within the count and byte limits. At
// start the newest file that was not closed is continued while it is inside both limits. Critical messages are on
// disk when the call returns; the others are written by a writer thread of the sink's own.
class RollingLogSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    using Limits = RollingLogLimits;
    using Now = std::function<QDateTime()>;

    // An empty prefix makes no files at all.
    RollingLogSink(QString folder, QString prefix, Limits limits = {}, Now now = {});
    ~RollingLogSink() override;

    // The log files of the folder, newest first.
    QStringList logFiles() const;
    QString currentFile() const;
    // Returns once everything handed over so far is written.
    void drain();

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    void writerLoop();
    void write(const QByteArray &line); // under m_fileMutex
    bool openFile();                    // under m_fileMutex
    void closeFile(bool archive);       // under m_fileMutex
    void prune();                       // under m_fileMutex
    bool ensureFolder() const;
    QDateTime createdAt(const QString &fileName) const;

    const QString m_folder;
    const QString m_prefix;
    const Limits m_limits;
    const Now m_now;

    mutable std::mutex m_fileMutex;
    int m_fd = -1;
    QString m_file;
    QDateTime m_fileCreated;
    qint64 m_fileSize = 0;
    bool m_startupChecked = false;

    std::mutex m_queueMutex;
    std::condition_variable m_wake, m_idle;
    std::deque<QByteArray> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_writer;
};

} // namespace tarn::sync

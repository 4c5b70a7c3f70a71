#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "TarnTunnel/session/ConnectionLog.h"

#include <QColor>
#include <QMap>
#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tarn {

// The connection log of one tunnel: every line the session logs, every ssh log line and ssh's own output become
// one line of the capped ConnectionLog that the log view shows in the colour of its level. Lines may be logged from
// any thread; the log changes on the main thread only, in the order the lines came.
//
// The handler is a spdlog sink; a line's source (which decides its time stamp) is the name of the logger it came
// through, so a session logs through one logger per source, all sharing its handler (see makeSourceLogger).
class TextStorageLogHandler final : public spdlog::sinks::base_sink<std::mutex>,
                                    public std::enable_shared_from_this<TextStorageLogHandler>
{
public:
    static constexpr qsizetype storageLimit = ConnectionLog::storageLimit;
    // ssh's standard output and the session's framing lines, and ssh's standard error: shown without time stamp.
    static constexpr char vanillaSource[] = "vanilla";
    static constexpr char stderrSource[] = "stderr";

    // spdlog has no notice level (between info and warning): a notice goes out at info with this source location,
    // which this handler shows in the notice colour; any other reader of the log sees an info line.
    static constexpr spdlog::source_loc noticeMark{"notice", 0, "notice"};
    static bool isNotice(const spdlog::source_loc &location);

    // One line as it is handed to the main thread.
    using Entry = ConnectionLog::Entry;

    static std::shared_ptr<TextStorageLogHandler> create(ConnectionLog *storage,
                                                         spdlog::level::level_enum logLevel = spdlog::level::trace);

    // Kept for whoever logs through the handler, never shown.
    std::optional<QString> metadata(const QString &key) const;
    // None removes the key.
    void setMetadata(const QString &key, const std::optional<QString> &value);
    QMap<QString, QString> metadata() const;
    void setMetadata(const QMap<QString, QString> &metadata);

    spdlog::level::level_enum logLevel() const { return level(); }
    void setLogLevel(spdlog::level::level_enum logLevel) { set_level(logLevel); }

    // Logs one line directly, from any thread (the same as a logger named `source` would).
    using spdlog::sinks::base_sink<std::mutex>::log;
    void log(spdlog::level::level_enum level, const QString &message, const QString &source);

    // Adds one line to the log; main thread only.
    void append(const Entry &entry);

    ConnectionLog *storage() const { return m_storage; }

    // The colour of a level's lines, and of notices.
    static QColor color(spdlog::level::level_enum level);
    static QColor noticeColor();

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override {}

private:
    explicit TextStorageLogHandler(ConnectionLog *storage);
    void handOver(Entry entry);

    QPointer<ConnectionLog> m_storage;
    mutable std::mutex m_metadataMutex;
    QMap<QString, QString> m_metadata;
};

// A logger for one source of a session's log, whose only sink is `handler`. Loggers are not registered by name, so
// every session may have its own "vanilla" and "stderr".
// The logger registered under `name`, made on first use with standard error as its sink.
std::shared_ptr<spdlog::logger> stderrLogger(const std::string &name);

std::shared_ptr<spdlog::logger> makeSourceLogger(const std::shared_ptr<TextStorageLogHandler> &handler,
                                                 const QString &source);

} // namespace tarn

/*
 * Turns log lines into ConnectionLog entries, whether they come from spdlog loggers through
 * sink_it_ or from direct log() calls, each with an optional time stamp, its level and a notice
 * flag. Every entry is posted to the main queue and added there by append. The posted task holds
 * only a weak reference, so an entry for a handler that is gone is dropped. The metadata map has
 * its own mutex, apart from the sink's. Colours are worked out from the current palette each time
 * they are asked for.
 */
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include "Misc/Color.h"
#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/Contrast.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPalette>

#include <chrono>
#include <cstring>
#include <utility>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tarn {

namespace {

// Only the two named sources go unstamped; any other logger name, the session's logger label
// included, gets a time stamp.
bool takesTimeStamp(QStringView source)
{
    return source != QLatin1String(TextStorageLogHandler::vanillaSource)
        && source != QLatin1String(TextStorageLogHandler::stderrSource);
}

QString timeStamp(const QDateTime &time)
{
    // A line logged at 14:05:09 starts with "14:05:09 ", and the trailing space keeps the stamp
    // apart from the text.
    return time.toString(QStringLiteral("HH:mm:ss "));
}

QPalette currentPalette()
{
    // Without a QGuiApplication, as in a console or test run, a default palette stands in.
    return qGuiApp != nullptr ? QGuiApplication::palette() : QPalette();
}

} // namespace

std::shared_ptr<TextStorageLogHandler> TextStorageLogHandler::create(ConnectionLog *storage,
                                                                     spdlog::level::level_enum logLevel)
{
    // The constructor is private, so make_shared cannot be used; shared ownership is needed
    // because handOver relies on weak_from_this.
    std::shared_ptr<TextStorageLogHandler> handler(new TextStorageLogHandler(storage));
    handler->setLogLevel(logLevel);
    return handler;
}

TextStorageLogHandler::TextStorageLogHandler(ConnectionLog *storage)
    : m_storage(storage)
{
}

std::optional<QString> TextStorageLogHandler::metadata(const QString &key) const
{
    const std::lock_guard lock(m_metadataMutex);
    const auto found = m_metadata.constFind(key);
    if (found == m_metadata.constEnd())
        return std::nullopt;
    return *found;
}

void TextStorageLogHandler::setMetadata(const QString &key, const std::optional<QString> &value)
{
    const std::lock_guard lock(m_metadataMutex);
    if (value)
        m_metadata.insert(key, *value);
    else
        m_metadata.remove(key);
}

QMap<QString, QString> TextStorageLogHandler::metadata() const
{
    const std::lock_guard lock(m_metadataMutex);
    return m_metadata;
}

void TextStorageLogHandler::setMetadata(const QMap<QString, QString> &metadata)
{
    const std::lock_guard lock(m_metadataMutex);
    m_metadata = metadata;
}

void TextStorageLogHandler::log(spdlog::level::level_enum level, const QString &message, const QString &source)
{
    // A direct call passes no logger, so the sink's own level set by setLogLevel is the only
    // filter. The stamp is the time of this call, taken on the caller's thread.
    if (!should_log(level))
        return;
    handOver({takesTimeStamp(source) ? timeStamp(QDateTime::currentDateTime()) + message : message, level});
}

void TextStorageLogHandler::sink_it_(const spdlog::details::log_msg &msg)
{
    // The logger's name is the source, so the name given to makeSourceLogger decides whether a
    // line is stamped.
    const QString source = QString::fromUtf8(msg.logger_name.data(), qsizetype(msg.logger_name.size()));
    QString text = QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));
    if (takesTimeStamp(source)) {
        // The stamp uses the time spdlog recorded for the message, not the time it reaches the
        // sink.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch());
        text.prepend(timeStamp(QDateTime::fromMSecsSinceEpoch(ms.count())));
    }
    // A line is a notice only at info level with a source location equal to noticeMark.
    handOver({std::move(text), msg.level, msg.level == spdlog::level::info && isNotice(msg.source)});
}

bool TextStorageLogHandler::isNotice(const spdlog::source_loc &location)
{
    // Compared by text: each library may hold its own copy of the mark's literals.
    return location.line == noticeMark.line && location.filename && location.funcname
        && std::strcmp(location.filename, noticeMark.filename) == 0
        && std::strcmp(location.funcname, noticeMark.funcname) == 0;
}

void TextStorageLogHandler::handOver(Entry entry)
{
    // If the handler is destroyed before the main queue runs this task, the lock fails and the
    // entry is dropped.
    dispatch::MainQueue::async([weak = weak_from_this(), entry = std::move(entry)] {
        if (const auto handler = weak.lock())
            handler->append(entry);
    });
}

QColor TextStorageLogHandler::color(spdlog::level::level_enum level)
{
    // Each level keeps its hue, made as dark (or as light) as it takes to read on the log's ground.
    const auto readable = [](const QColor &wanted) {
        return readableColor(wanted, currentPalette().color(QPalette::Base), textContrast);
    };
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return readable(currentPalette().color(QPalette::PlaceholderText));
    case spdlog::level::info:
        // Info uses the palette's text colour unchanged, without a contrast adjustment.
        return currentPalette().color(QPalette::Text);
    case spdlog::level::warn:
        return readable(QColor(255, 149, 0));
    case spdlog::level::err:
        return readable(QColor(255, 0, 0));
    case spdlog::level::critical: {
        const Color red = Color::alertRed();
        return readable(QColor::fromRgbF(float(red.red()), float(red.green()), float(red.blue()), float(red.alpha())));
    }
    case spdlog::level::off:
    case spdlog::level::n_levels:
        break;
    }
    // off and n_levels fall back to the plain text colour.
    return currentPalette().color(QPalette::Text);
}

QColor TextStorageLogHandler::noticeColor()
{
    return readableColor(QColor(52, 199, 89), currentPalette().color(QPalette::Base), textContrast);
}

void TextStorageLogHandler::append(const Entry &entry)
{
    dispatch::MainQueue::assertCurrent("TextStorageLogHandler::append");
    // m_storage is a QPointer: once the ConnectionLog is destroyed it reads null and entries are
    // discarded.
    if (m_storage)
        m_storage->append(entry);
}

std::shared_ptr<spdlog::logger> makeSourceLogger(const std::shared_ptr<TextStorageLogHandler> &handler,
                                                 const QString &source)
{
    // The logger is built directly rather than through the registry, and its level is trace, so
    // all filtering happens in the handler.
    auto logger = std::make_shared<spdlog::logger>(source.toStdString(), handler);
    logger->set_level(spdlog::level::trace);
    return logger;
}

std::shared_ptr<spdlog::logger> stderrLogger(const std::string &name)
{
    // stderr_logger_mt registers the new logger, so later calls with the same name reuse it.
    if (auto existing = spdlog::get(name))
        return existing;
    return spdlog::stderr_logger_mt(name);
}

} // namespace tarn

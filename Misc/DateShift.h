#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace tarn {

// `date` moved forward by the number of seconds `zone` is ahead of UTC at `date`. The one-argument form takes the
// system time zone afresh at each call.
QDateTime shiftedToLocalTime(const QDateTime &date);
QDateTime shiftedToLocalTime(const QDateTime &date, const QTimeZone &zone);

// `date` moved back by the number of seconds `zone` is ahead of UTC at `date` itself (not at the result), so the
// two shifts undo each other except across a change of the zone's offset.
QDateTime shiftedFromLocalTime(const QDateTime &date);
QDateTime shiftedFromLocalTime(const QDateTime &date, const QTimeZone &zone);

} // namespace tarn

/*
 * Shifts a date by a time zone's UTC offset, forward to local time or back again, using the system
 * zone unless one is given.
 */
#include "Misc/DateShift.h"

namespace tarn {

QDateTime shiftedToLocalTime(const QDateTime &date)
{
    return shiftedToLocalTime(date, QTimeZone::systemTimeZone());
}

QDateTime shiftedToLocalTime(const QDateTime &date, const QTimeZone &zone)
{
    // For a zone one hour ahead of UTC, the offset is 3600 seconds, so 12:00 becomes 13:00.
    return date.addSecs(zone.offsetFromUtc(date));
}

QDateTime shiftedFromLocalTime(const QDateTime &date)
{
    return shiftedFromLocalTime(date, QTimeZone::systemTimeZone());
}

QDateTime shiftedFromLocalTime(const QDateTime &date, const QTimeZone &zone)
{
    return date.addSecs(-zone.offsetFromUtc(date));
}

} // namespace tarn

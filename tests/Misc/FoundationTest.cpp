/*
 * Checks small foundation helpers: shifting a date by a time zone's offset in both directions,
 * with an explicit zone or the system zone read from TZ at each call; naming a value's type or a
 * type_info, including the dynamic type behind a polymorphic reference; and a DispatchMutexLock
 * that one thread may lock and another unlock. ScopedTimeZone sets TZ for one block and puts back
 * the value it had before.
 */
#include "Misc/DateShift.h"
#include "Misc/DispatchMutexLock.h"
#include "Misc/TypeDescription.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace shapes {
struct Shape
{
    virtual ~Shape() = default;
};
struct Circle : Shape
{
};
} // namespace shapes

namespace {

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Points the system time zone at `zone` for one case.
class ScopedTimeZone
{
public:
    // qgetenv gives a null array when TZ is unset, which the destructor uses to tell "unset" from
    // "set to empty".
    explicit ScopedTimeZone(const QByteArray &zone)
        : m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
    }
    ~ScopedTimeZone()
    {
        if (m_saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_saved);
    }

private:
    QByteArray m_saved;
};

} // namespace

TEST(DateShift, ShiftsByTheZonesOffsetAtTheDateBeingShifted)
{
    const QTimeZone zurich("Europe/Zurich");
    ASSERT_TRUE(zurich.isValid());
    struct Case
    {
        QDateTime date;
        QTimeZone zone;
        QDateTime local;
    };
    // Zurich is two hours ahead in July (12:00 becomes 14:00) and one hour ahead in January; a
    // fixed -5 h zone turns 22:00 into 17:00, and UTC changes nothing. Each case is checked in
    // both directions.
    const Case cases[] = {
        {utc("2026-07-01T12:00:00Z"), zurich, utc("2026-07-01T14:00:00Z")},
        {utc("2026-01-15T12:00:00Z"), zurich, utc("2026-01-15T13:00:00Z")},
        {utc("2026-01-15T22:00:00Z"), QTimeZone(-5 * 3600), utc("2026-01-15T17:00:00Z")},
        {utc("2026-01-15T22:00:00Z"), QTimeZone::utc(), utc("2026-01-15T22:00:00Z")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shiftedToLocalTime(c.date, c.zone), c.local) << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(shiftedFromLocalTime(c.local, c.zone), c.date) << c.date.toString(Qt::ISODate).toStdString();
    }

    // Half an hour before the switch to summer time the shift forward uses winter time and the shift back summer
    // time, so the round trip misses by the hour the offset changed.
    const QDateTime beforeSwitch = utc("2026-03-29T00:30:00Z");
    const QDateTime shifted = shiftedToLocalTime(beforeSwitch, zurich);
    EXPECT_EQ(shifted, utc("2026-03-29T01:30:00Z"));
    // 01:30Z falls after the 01:00Z switch, so the shift back uses +2 h, giving 23:30 of the day
    // before instead of the 00:30 started from.
    EXPECT_EQ(shiftedFromLocalTime(shifted, zurich), utc("2026-03-28T23:30:00Z"));
}

TEST(DateShift, TakesTheSystemTimeZoneAfreshAtEachCall)
{
    const QDateTime date = utc("2026-01-15T12:00:00Z");
    {
        ScopedTimeZone zone("Asia/Kolkata");
        // Kolkata is 5 h 30 min ahead of UTC, which is 19800 seconds.
        EXPECT_EQ(shiftedToLocalTime(date), date.addSecs(5 * 3600 + 1800));
        EXPECT_EQ(shiftedFromLocalTime(date), date.addSecs(-(5 * 3600 + 1800)));
    }
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(shiftedToLocalTime(date), date);
    }
}

TEST(TypeDescription, NamesTheTypeOfAValueOrTheTypeItself)
{
    EXPECT_EQ(typeDescription(5), u"int"_s);
    EXPECT_EQ(typeDescription(typeid(int)), u"int"_s);
    EXPECT_EQ(typeDescription(u"x"_s), u"QString"_s);
    EXPECT_EQ(typeDescription(typeid(QString)), u"QString"_s);

    const shapes::Circle circle;
    const shapes::Shape &shape = circle;
    // Through a reference to the polymorphic base, the dynamic type is named, with its namespace;
    // the type_info of Shape itself still gives shapes::Shape.
    EXPECT_EQ(typeDescription(shape), u"shapes::Circle"_s);
    EXPECT_EQ(typeDescription(typeid(shapes::Shape)), u"shapes::Shape"_s);
}

TEST(DispatchMutexLock, ExcludesOtherThreadsAndMayBeUnlockedByAnyThread)
{
    DispatchMutexLock lock;
    lock.lock();
    // Another thread releases the lock taken on this thread; the next lock can only succeed if
    // that unlock worked.
    std::thread([&lock] { lock.unlock(); }).join();
    lock.lock(); // waits for ever unless the other thread's unlock released it
    lock.unlock();

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Having lock and unlock is enough for std::lock_guard; 4 threads × 20000
                // increments must give 80000 if no two ran at once.
                const std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 4 * 20000);
}

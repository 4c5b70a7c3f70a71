/*
 * Helpers for stored values: ObjectID's text form and hash, and the equality, ordering, list
 * merging and text conversion that predicates, sorts and merges use. Bool, integer and double
 * values count as one kind, numbers, for both equality and ordering.
 */
#include "Platform/ObjectStore/Value.h"

#include <cmath>

namespace tarn::ostore {

QString ObjectID::toString() const
{
    return u"x-ostore://" % entity % u'/' % QString::number(key);
}

size_t qHash(const ObjectID &id, size_t seed)
{
    // Keys are unique within an entity and entities are few: mixing the key and a letter of the entity is enough,
    // and much cheaper than hashing the name on every lookup.
    quint64 h = quint64(id.key) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    // For "Note" the letter taken is the one at index 2, 't'; an empty entity adds nothing here.
    // Entities of equal length sharing that letter differ only through the key.
    const quint64 letter = id.entity.isEmpty() ? 0 : id.entity.at(id.entity.size() / 2).unicode();
    return size_t(h ^ (letter << 48) ^ quint64(id.entity.size()) << 56 ^ seed);
}

std::optional<double> numberOf(const Value &v)
{
    if (const auto *b = std::get_if<bool>(&v))
        return *b ? 1.0 : 0.0;
    if (const auto *i = std::get_if<qint64>(&v))
        return double(*i);
    if (const auto *d = std::get_if<double>(&v))
        return *d;
    return std::nullopt;
}

bool valuesEqual(const Value &a, const Value &b)
{
    const auto na = numberOf(a);
    const auto nb = numberOf(b);
    // A number never equals a non-number; true equals both 1 and 1.0, since each becomes 1.0.
    if (na || nb) {
        if (!na || !nb)
            return false;
        // Two integers are compared exactly, because a double cannot hold every qint64.
        const auto *ia = std::get_if<qint64>(&a);
        const auto *ib = std::get_if<qint64>(&b);
        return ia && ib ? *ia == *ib : *na == *nb;
    }
    return a == b;
}

namespace {

int rank(const Value &v)
{
    if (isNull(v))
        return 0;
    if (numberOf(v))
        return 1;
    // Past numbers the rank follows the variant's order, so texts sort before UUIDs, dates and
    // data, and every non-number kind sorts after all numbers.
    return int(v.index()) + 1;
}

template<class T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int compareValues(const Value &a, const Value &b)
{
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 0)
        return 0;
    if (ra == 1) {
        const auto *ia = std::get_if<qint64>(&a);
        const auto *ib = std::get_if<qint64>(&b);
        if (ia && ib)
            return threeWay(*ia, *ib);
        // Mixed kinds compare as doubles: 3 against 2.5 gives 1.
        return threeWay(*numberOf(a), *numberOf(b));
    }
    if (const auto *s = std::get_if<QString>(&a))
        return threeWay(QString::compare(*s, std::get<QString>(b)), 0);
    if (const auto *u = std::get_if<QUuid>(&a))
        return threeWay(u->toRfc4122(), std::get<QUuid>(b).toRfc4122());
    if (const auto *d = std::get_if<QDateTime>(&a))
        return threeWay(*d, std::get<QDateTime>(b));
    if (const auto *d = std::get_if<QByteArray>(&a))
        return threeWay(*d, std::get<QByteArray>(b));
    if (const auto *o = std::get_if<ObjectID>(&a))
        return threeWay(*o, std::get<ObjectID>(b));
    // Kinds of equal rank with no case here, such as maps and lists, compare equal.
    return 0;
}

std::vector<ObjectID> mergedMembers(const Value &base, const Value &mine, const Value &theirs)
{
    const auto *before = std::get_if<std::vector<ObjectID>>(&base);
    const auto *local = std::get_if<std::vector<ObjectID>>(&mine);
    const auto *other = std::get_if<std::vector<ObjectID>>(&theirs);
    auto has = [](const std::vector<ObjectID> *list, const ObjectID &id) {
        return list && std::find(list->begin(), list->end(), id) != list->end();
    };
    std::vector<ObjectID> merged;
    // With base [A,B], mine [A,C] and theirs [A,B,D], this loop keeps A (still here) and D (added
    // there) and drops B (removed here); the next loop adds C, giving [A,D,C]. A member removed
    // there stays removed, since it is neither in theirs nor new here.
    if (other) {
        for (const auto &id : *other) {
            if (!has(before, id) || has(local, id))
                merged.push_back(id);
        }
    }
    if (local) {
        for (const auto &id : *local) {
            if (!has(before, id) && !has(&merged, id))
                merged.push_back(id);
        }
    }
    return merged;
}

QString textOf(const Value &v)
{
    if (const auto *b = std::get_if<bool>(&v))
        return *b ? QStringLiteral("1") : QStringLiteral("0");
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (const auto *d = std::get_if<double>(&v)) {
        double whole = 0;
        // Whole doubles below 9e15 in size print as integers, so 3.0 gives "3" just like the
        // integer 3; other doubles get 17 significant digits. Data, maps and lists give empty
        // text.
        if (std::modf(*d, &whole) == 0.0 && std::fabs(*d) < 9.0e15)
            return QString::number(qint64(*d));
        return QString::number(*d, 'g', 17);
    }
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *u = std::get_if<QUuid>(&v))
        return u->toString(QUuid::WithoutBraces).toUpper();
    if (const auto *d = std::get_if<QDateTime>(&v))
        return d->toString(Qt::ISODateWithMs);
    if (const auto *o = std::get_if<ObjectID>(&v))
        return o->toString();
    return {};
}

} // namespace tarn::ostore

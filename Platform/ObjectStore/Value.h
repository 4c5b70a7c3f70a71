#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace tarn::ostore {

// The identity of a stored object: its entity and a key the store hands out at insertion, so it never changes.
struct ObjectID
{
    QString entity;
    qint64 key = 0;

    bool isNull() const { return key == 0; }
    QString toString() const;
    friend bool operator==(const ObjectID &a, const ObjectID &b) { return a.key == b.key && a.entity == b.entity; }
    friend bool operator<(const ObjectID &a, const ObjectID &b)
    {
        return a.entity == b.entity ? a.key < b.key : a.entity < b.entity;
    }
};

size_t qHash(const ObjectID &id, size_t seed = 0);

// What an attribute, a relationship (an ID or a list of IDs) or a derived key holds. Integers of every width are
// qint64; the transformable dictionaries are QVariantMap. A list (QVariantList) only arrives from outside, from JSON,
// and fits no attribute kind.
using Value = std::variant<std::monostate, bool, qint64, double, QString, QUuid, QDateTime, QByteArray, QVariantMap,
                           ObjectID, std::vector<ObjectID>, QVariantList>;

// The values of one object in its entity's property order. Copies share their values until one of them is changed:
// the store's saved row, the objects made from it and a save's note hold one set between them, not one apiece.
// Read shared rows through const access (at(), a const reference): indexing a non-const row copies it first.
using Row = QList<Value>;

inline bool isNull(const Value &v) { return std::holds_alternative<std::monostate>(v); }

// A number for bool, integer and double values; nothing for the others.
std::optional<double> numberOf(const Value &v);

// Equality as predicates see it: numbers compare by value across bool, integer and double.
bool valuesEqual(const Value &a, const Value &b);

// Ordering for sorts: nothing first, then numbers, texts, UUIDs (by bytes), dates, data; other kinds compare equal.
int compareValues(const Value &a, const Value &b);

// A to-many relationship changed from `base` to `mine` here and to `theirs` elsewhere: `theirs` with this side's
// removals taken out and its additions put in.
std::vector<ObjectID> mergedMembers(const Value &base, const Value &mine, const Value &theirs);

// The text form MATCHES and section names use: numbers in decimal ("1"/"0" for Booleans), UUIDs in upper case.
QString textOf(const Value &v);

} // namespace tarn::ostore

template<>
struct std::hash<tarn::ostore::ObjectID>
{
    size_t operator()(const tarn::ostore::ObjectID &id) const noexcept { return tarn::ostore::qHash(id); }
};

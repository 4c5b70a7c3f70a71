#pragma once

#include "Platform/ObjectStore/Value.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarn::ostore {

class ManagedObject;

enum class CompareOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

// A condition on an object, built from typed parts and evaluated in memory. Key paths may step through to-one
// relationships ("profile.name"). A default-made predicate is always true.
class Predicate
{
public:
    Predicate();

    static Predicate True();
    static Predicate False();
    static Predicate And(std::vector<Predicate> parts);
    static Predicate Or(std::vector<Predicate> parts);
    static Predicate Not(const Predicate &part);
    static Predicate Cmp(const QString &keyPath, CompareOp op, const Value &value);
    static Predicate In(const QString &keyPath, std::vector<Value> values);
    // The whole value must match the regular expression; numbers are matched as their decimal text. A pattern
    // that does not compile, or a match that runs past the engine's limit, matches nothing.
    static Predicate Matches(const QString &keyPath, const QString &pattern, bool caseInsensitive = true,
                             bool diacriticInsensitive = true);
    // The number of members of a to-many relationship compared with `count`.
    static Predicate CountOf(const QString &toMany, CompareOp op, qint64 count);
    // Some member of a to-many relationship satisfies `member`.
    static Predicate Any(const QString &toMany, const Predicate &member);
    // A to-one relationship points at the object `id`.
    static Predicate IsObject(const QString &toOne, const ObjectID &id);

    bool evaluate(const ManagedObject &object) const;
    bool isAlwaysTrue() const;
    // The to-one key and the object that every match points at there, when the predicate asks that (alone or as
    // the first part of an AND): a fetch may then start from that object's members.
    std::optional<std::pair<QString, ObjectID>> requiredObject() const;

    struct Node;
    const Node &root() const { return *m_node; }

private:
    explicit Predicate(std::shared_ptr<const Node> node);
    std::shared_ptr<const Node> m_node;
};

// Case folding aside, the text MATCHES[d] compares: canonical decomposition without the combining marks.
QString withoutDiacritics(const QString &text);

} // namespace tarn::ostore

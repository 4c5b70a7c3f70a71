#include "Platform/ObjectStore/Predicate.h"

#include "Platform/ObjectStore/ManagedObject.h"

#include <QRegularExpression>

#include <atomic>

namespace tarn::ostore {

struct Predicate::Node
{
    enum Kind { True, False, And, Or, Not, Cmp, In, Matches, CountOf, Any } kind = True;
    std::vector<Predicate> parts;
    QString keyPath;
    QStringList path; // keyPath split at its dots
    CompareOp op = CompareOp::Equal;
    Value value;
    std::vector<Value> values;
    QRegularExpression regex;
    bool regexValid = false;
    bool diacriticInsensitive = false;
    // Small numbers repeat (ports): the outcome for 0 to 65535 is kept, 0 unknown, 1 no, 2 yes. Lock-free, as a
    // predicate may be evaluated on several threads.
    static constexpr qint64 memoSize = 65536;
    std::unique_ptr<std::atomic<quint8>[]> numberMemo;

    bool matches(const Value &value) const;
};

bool Predicate::Node::matches(const Value &value) const
{
    if (!regexValid || isNull(value))
        return false;
    const auto *integer = std::get_if<qint64>(&value);
    std::atomic<quint8> *memo = integer && *integer >= 0 && *integer < memoSize ? &numberMemo[*integer] : nullptr;
    if (memo) {
        if (const quint8 known = memo->load(std::memory_order_relaxed))
            return known == 2;
    } else if (!integer && !std::holds_alternative<QString>(value) && !numberOf(value)) {
        return false;
    }
    const QString text = diacriticInsensitive ? withoutDiacritics(textOf(value)) : textOf(value);
    const bool result = regex.match(text).hasMatch();
    if (memo)
        memo->store(result ? 2 : 1, std::memory_order_relaxed);
    return result;
}

namespace {

// PCRE2 stops a match that backtracks this often and reports an error, which counts as no match.
constexpr auto matchLimit = "(*LIMIT_MATCH=1000000)";

bool compare(const Value &a, CompareOp op, const Value &b)
{
    switch (op) {
    case CompareOp::Equal:
        return valuesEqual(a, b);
    case CompareOp::NotEqual:
        return !valuesEqual(a, b);
    default:
        break;
    }
    if (isNull(a) || isNull(b))
        return false;
    const int order = compareValues(a, b);
    switch (op) {
    case CompareOp::Less:
        return order < 0;
    case CompareOp::LessOrEqual:
        return order <= 0;
    case CompareOp::Greater:
        return order > 0;
    default:
        return order >= 0;
    }
}

// Follows the to-one steps of a key path and hands the last key's value to `fn` (nothing when a step is empty).
template<class Fn>
bool withValueAt(const ManagedObject &object, const QStringList &path, Fn &&fn)
{
    const ManagedObject *current = &object;
    for (qsizetype i = 0; i + 1 < path.size(); ++i) {
        current = current->toOne(path[i]);
        if (!current)
            return fn(Value());
    }
    if (const Value *stored = current->storedValue(path.back()))
        return fn(*stored);
    return fn(current->value(path.back()));
}

std::shared_ptr<Predicate::Node> node(Predicate::Node::Kind kind)
{
    auto n = std::make_shared<Predicate::Node>();
    n->kind = kind;
    return n;
}

} // namespace

QString withoutDiacritics(const QString &text)
{
    // Most values are plain ASCII, which has nothing to take off.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text;
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            result.append(c);
    }
    return result;
}

Predicate::Predicate()
    : m_node(node(Node::True))
{
}

Predicate::Predicate(std::shared_ptr<const Node> node)
    : m_node(std::move(node))
{
}

Predicate Predicate::True()
{
    return Predicate();
}

Predicate Predicate::False()
{
    return Predicate(node(Node::False));
}

Predicate Predicate::And(std::vector<Predicate> parts)
{
    auto n = node(Node::And);
    n->parts = std::move(parts);
    return Predicate(n);
}

Predicate Predicate::Or(std::vector<Predicate> parts)
{
    auto n = node(Node::Or);
    n->parts = std::move(parts);
    return Predicate(n);
}

Predicate Predicate::Not(const Predicate &part)
{
    auto n = node(Node::Not);
    n->parts = {part};
    return Predicate(n);
}

Predicate Predicate::Cmp(const QString &keyPath, CompareOp op, const Value &value)
{
    auto n = node(Node::Cmp);
    n->keyPath = keyPath;
    n->path = keyPath.split(u'.');
    n->op = op;
    n->value = value;
    return Predicate(n);
}

Predicate Predicate::In(const QString &keyPath, std::vector<Value> values)
{
    auto n = node(Node::In);
    n->keyPath = keyPath;
    n->path = keyPath.split(u'.');
    n->values = std::move(values);
    return Predicate(n);
}

Predicate Predicate::Matches(const QString &keyPath, const QString &pattern, bool caseInsensitive,
                             bool diacriticInsensitive)
{
    auto n = node(Node::Matches);
    n->keyPath = keyPath;
    n->path = keyPath.split(u'.');
    n->diacriticInsensitive = diacriticInsensitive;
    const QString source = diacriticInsensitive ? withoutDiacritics(pattern) : pattern;
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    // Checked alone first: only a pattern that is whole on its own may be wrapped in the anchors.
    if (QRegularExpression(source, options).isValid()) {
        n->regex = QRegularExpression(QLatin1String(matchLimit) + QRegularExpression::anchoredPattern(source),
                                      options);
        n->regexValid = n->regex.isValid();
        n->numberMemo = std::make_unique<std::atomic<quint8>[]>(Node::memoSize);
    }
    return Predicate(n);
}

Predicate Predicate::CountOf(const QString &toMany, CompareOp op, qint64 count)
{
    auto n = node(Node::CountOf);
    n->keyPath = toMany;
    n->op = op;
    n->value = count;
    return Predicate(n);
}

Predicate Predicate::Any(const QString &toMany, const Predicate &member)
{
    auto n = node(Node::Any);
    n->keyPath = toMany;
    n->parts = {member};
    return Predicate(n);
}

Predicate Predicate::IsObject(const QString &toOne, const ObjectID &id)
{
    return Cmp(toOne, CompareOp::Equal, id);
}

bool Predicate::isAlwaysTrue() const
{
    return m_node->kind == Node::True;
}

bool Predicate::evaluate(const ManagedObject &object) const
{
    const Node &n = *m_node;
    switch (n.kind) {
    case Node::True:
        return true;
    case Node::False:
        return false;
    case Node::And:
        return std::all_of(n.parts.begin(), n.parts.end(), [&](const Predicate &p) { return p.evaluate(object); });
    case Node::Or:
        return std::any_of(n.parts.begin(), n.parts.end(), [&](const Predicate &p) { return p.evaluate(object); });
    case Node::Not:
        return !n.parts.front().evaluate(object);
    case Node::Cmp:
        return withValueAt(object, n.path, [&](const Value &value) { return compare(value, n.op, n.value); });
    case Node::In:
        return withValueAt(object, n.path, [&](const Value &value) {
            return std::any_of(n.values.begin(), n.values.end(), [&](const Value &v) { return valuesEqual(value, v); });
        });
    case Node::Matches:
        return withValueAt(object, n.path, [&](const Value &value) { return n.matches(value); });
    case Node::CountOf: {
        const Value *members = object.storedValue(n.keyPath);
        const auto *list = members ? std::get_if<std::vector<ObjectID>>(members) : nullptr;
        return compare(qint64(list ? list->size() : 0), n.op, n.value);
    }
    case Node::Any: {
        const Predicate &member = n.parts.front();
        return object.anyMember(n.keyPath, [&](const ManagedObject &m) { return member.evaluate(m); });
    }
    }
    return false;
}

} // namespace tarn::ostore

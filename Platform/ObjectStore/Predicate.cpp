#include "Platform/ObjectStore/Predicate.h"

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/ManagedObject.h"
#include "Platform/ObjectStore/Store.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace tarn::ostore {

namespace {

// How a search folds texts before comparing them: bits for case and for diacritics; and a bit for a pattern that
// starts with "(?s)", whose "." crosses line breaks, so that a text with a line break is searched too.
enum Folding { exact = 0, caseFolded = 1, withoutMarks = 2, acrossLines = 4 };

// What a node works out about the entity of the objects it is evaluated on (where a key sits), once per entity.
// Lock-free to read, as a predicate may be evaluated on several threads.
template<class T>
class PerEntity
{
public:
    template<class Resolve>
    const T &of(const EntityDesc &entity, Resolve &&resolve) const
    {
        if (const Resolved *known = m_last.load(std::memory_order_acquire); known && known->entity == &entity)
            return known->value;
        auto made = std::make_unique<Resolved>(Resolved{&entity, resolve(entity)});
        const std::lock_guard lock(m_mutex);
        m_last.store(made.get(), std::memory_order_release);
        m_all.push_back(std::move(made)); // a reader may still hold an earlier one
        return m_all.back()->value;
    }

private:
    struct Resolved
    {
        const EntityDesc *entity;
        T value;
    };
    mutable std::atomic<const Resolved *> m_last{nullptr};
    mutable std::mutex m_mutex;
    mutable std::vector<std::unique_ptr<Resolved>> m_all;
};

// Where the last key of a key path sits in the entity of the object that holds it.
class KeyIndex : public PerEntity<int>
{
public:
    template<class Resolve>
    int indexIn(const EntityDesc &entity, Resolve &&resolve) const
    {
        return of(entity, std::forward<Resolve>(resolve));
    }
};

// Finds one literal piece in texts (Horspool's method): a search reads thousands of short texts per keystroke, where
// a skip table made once per piece passes over most characters unread. The table is indexed by a character's low
// byte; characters that share one take the smallest shift of them, so no occurrence is skipped.
class PieceFinder
{
public:
    explicit PieceFinder(const QString &piece)
        : m_piece(piece)
    {
        const qsizetype m = m_piece.size();
        m_shift.fill(quint8(std::min<qsizetype>(m, 255)));
        for (qsizetype i = std::max<qsizetype>(0, m - 256); i + 1 < m; ++i)
            m_shift[m_piece[i].unicode() & 0xff] = quint8(m - 1 - i);
    }

    bool isIn(QStringView text) const
    {
        const qsizetype m = m_piece.size();
        const qsizetype n = text.size();
        if (m == 0)
            return true;
        if (m > n)
            return false;
        const char16_t *hay = text.utf16();
        const char16_t *needle = QStringView(m_piece).utf16();
        const char16_t last = needle[m - 1];
        for (qsizetype at = 0; at + m <= n;) {
            const char16_t c = hay[at + m - 1];
            if (c == last && std::equal(needle, needle + m - 1, hay + at))
                return true;
            at += m_shift[c & 0xff];
        }
        return false;
    }

private:
    QString m_piece;
    std::array<quint8, 256> m_shift;
};

} // namespace

struct Predicate::Node
{
    enum Kind { True, False, And, Or, Not, Cmp, In, Matches, CountOf, Any, Search } kind = True;
    std::vector<Predicate> parts;
    QString keyPath;
    QStringList path; // keyPath split at its dots
    KeyIndex lastKey; // path.back() (keyPath for CountOf and Any) in the holder's entity
    CompareOp op = CompareOp::Equal;
    Value value;
    std::vector<Value> values;
    // IN over many values (an import asks for thousands of uuids): the UUIDs and texts among them in sets, which
    // answer as valuesEqual() does, since those kinds only equal their own kind.
    QSet<QUuid> uuidValues;
    QSet<QString> textValues;
    QRegularExpression regex;
    bool regexValid = false;
    bool diacriticInsensitive = false;
    // Small numbers repeat (ports): the outcome for 0 to 65535 is kept, 0 unknown, 1 no, 2 yes. Lock-free, as a
    // predicate may be evaluated on several threads.
    static constexpr qint64 memoSize = 65536;
    std::unique_ptr<std::atomic<quint8>[]> numberMemo;
    // A pattern that only asks whether the value holds one of some literal pieces (".*(piece)+.*" and the like) is
    // answered by finding a piece in the value's folded text, which the object keeps between searches: no regex.
    QStringList pieces; // folded as `folding` says; empty when the regex answers
    std::vector<PieceFinder> finders; // one a piece
    int folding = exact;

    // Search: an OR of such searches for the same pieces over several keys of the object and of the members of its
    // to-many relationships, answered in one text that joins the folded texts of all their stored keys (a piece
    // never holds the line break between them). The object keeps that text until it or an object of a member's
    // entity changes. Derived keys may read any object, so their texts are made anew at each evaluation.
    struct Hop
    {
        QString toMany; // empty for the object's own keys
        QStringList keys;
    };
    std::vector<Hop> hops;
    int textNumber = 0; // the joined text's number on the object, the same for the same keys
    struct SearchedEntities
    {
        // Per hop, the entity of its members (nullptr for the object's own keys, or a relationship that is no
        // to-many one, whose evaluation gives the error anyMember() gives).
        std::vector<const EntityDesc *> members;
        // Per hop, its keys that are not stored in the entity that holds them (derived or unknown ones).
        std::vector<QStringList> unstored;
    };
    // Worked out once per entity of the searched objects, when they are in a context (which knows the model).
    PerEntity<SearchedEntities> searchedEntities;

    void setPieces(QStringList folded);
    bool holdsAnyPiece(QStringView text) const
    {
        return std::any_of(finders.begin(), finders.end(), [text](const PieceFinder &f) { return f.isIn(text); });
    }
    bool matches(const Value &value) const;
    bool holdsPiece(const ManagedObject &holder) const;
    bool searches(const ManagedObject &object) const;
};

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

// The object that holds the last key of a key path, after its to-one steps; nullptr when a step is empty.
const ManagedObject *holderOf(const ManagedObject &object, const QStringList &path)
{
    const ManagedObject *current = &object;
    for (qsizetype i = 0; current && i + 1 < path.size(); ++i)
        current = current->toOne(path[i]);
    return current;
}

// The stored property of that name, or -1 for a derived or unknown key.
int storedIndex(const Predicate::Node &n, const ManagedObject &holder)
{
    return n.lastKey.indexIn(holder.entity(), [&](const EntityDesc &e) { return e.propertyIndex(n.path.back()); });
}

// Follows the to-one steps of a key path and hands the last key's value to `fn` (nothing when a step is empty).
template<class Fn>
bool withValueAt(const Predicate::Node &n, const ManagedObject &object, Fn &&fn)
{
    const ManagedObject *holder = holderOf(object, n.path);
    if (!holder)
        return fn(Value());
    if (const int index = storedIndex(n, *holder); index >= 0)
        return fn(holder->storedValueAt(index));
    return fn(holder->value(n.path.back()));
}

std::shared_ptr<Predicate::Node> node(Predicate::Node::Kind kind)
{
    auto n = std::make_shared<Predicate::Node>();
    n->kind = kind;
    return n;
}

QString folded(QString text, int folding)
{
    if (folding & withoutMarks)
        text = withoutDiacritics(text);
    return folding & caseFolded ? std::move(text).toCaseFolded() : text;
}

bool isLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// The text a search for literal pieces looks in: the value's text as MATCHES reads it, folded. Nothing where no
// such pattern can match: no value, a kind MATCHES passes over, a line break (which ".*" does not cross), or
// broken UTF-16 (which the regex engine refuses).
template<int Folding>
std::optional<QString> searchText(const Value &value)
{
    if (isNull(value) || (!std::holds_alternative<QString>(value) && !numberOf(value)))
        return std::nullopt;
    const QString text = textOf(value);
    if ((!(Folding & acrossLines) && text.contains(u'\n')) || isLoneSurrogate(text))
        return std::nullopt;
    return folded(text, Folding);
}

constexpr ManagedObject::TextMaker searchTextMakers[] = {&searchText<0>, &searchText<1>, &searchText<2>,
                                                          &searchText<3>, &searchText<4>, &searchText<5>,
                                                          &searchText<6>, &searchText<7>};

// A literal piece of a pattern from `at` on: plain characters, and punctuation escaped by a backslash. Stops at the
// first character with a meaning of its own.
QString literalFrom(const QString &pattern, qsizetype &at)
{
    static const QString special = QStringLiteral("\\^$.[]|()?*+{}");
    QString piece;
    while (at < pattern.size()) {
        const QChar c = pattern[at];
        if (c == u'\\' && at + 1 < pattern.size() && pattern[at + 1].unicode() < 0x80
            && !pattern[at + 1].isLetterOrNumber() && pattern[at + 1] != u'\n') {
            piece.append(pattern[at + 1]);
            at += 2;
        } else if (!special.contains(c) && c != u'\n' && !c.isSurrogate()) {
            piece.append(c);
            ++at;
        } else {
            break;
        }
    }
    return piece;
}

// The pieces of a pattern that only asks whether the text holds one of them somewhere: alternatives joined by
// "|", each ".*piece.*", ".*(piece).*" or ".*(piece)+.*" (what the search field makes of a word), all after an
// optional "(?s)" (then `dotAll` is set). Nothing for any other pattern.
std::optional<QStringList> literalPieces(const QString &pattern, bool &dotAll)
{
    QStringList pieces;
    qsizetype at = 0;
    auto take = [&](QStringView text) {
        if (!QStringView(pattern).mid(at).startsWith(text))
            return false;
        at += text.size();
        return true;
    };
    dotAll = take(u"(?s)");
    do {
        if (!take(u".*"))
            return std::nullopt;
        const bool grouped = take(u"(");
        const QString piece = literalFrom(pattern, at);
        if (piece.isEmpty() || (grouped && !take(u")")))
            return std::nullopt;
        if (grouped)
            take(u"+");
        if (!take(u".*"))
            return std::nullopt;
        pieces.append(piece);
    } while (take(u"|"));
    if (at != pattern.size())
        return std::nullopt;
    return pieces;
}

} // namespace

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

bool Predicate::Node::holdsPiece(const ManagedObject &object) const
{
    const ManagedObject *holder = holderOf(object, path);
    if (!holder)
        return false;
    const int index = storedIndex(*this, *holder);
    if (index < 0) {
        const auto text = searchTextMakers[folding](holder->value(path.back()));
        return text && holdsAnyPiece(*text);
    }
    const QString *text = holder->derivedText(index, folding, searchTextMakers[folding]);
    return text && holdsAnyPiece(*text);
}

bool Predicate::Node::searches(const ManagedObject &object) const
{
    const Model *model = object.context() ? &object.context()->store().model() : nullptr;
    auto resolve = [&](const EntityDesc &entity) {
        SearchedEntities found;
        for (const Hop &hop : hops) {
            const EntityDesc *holder = &entity;
            const EntityDesc *members = nullptr;
            if (!hop.toMany.isEmpty()) {
                const auto *relationship = entity.relationshipNamed(hop.toMany);
                members = relationship && relationship->toMany && model ? model->find(relationship->destination)
                                                                        : nullptr;
                holder = members;
            }
            QStringList unstored;
            for (const QString &key : hop.keys) {
                if (holder && holder->propertyIndex(key) < 0)
                    unstored.append(key);
            }
            found.members.push_back(members);
            found.unstored.push_back(std::move(unstored));
        }
        return found;
    };
    // Without a context (an object that left it) the members' entities cannot be found: worked out anew, not kept.
    std::optional<SearchedEntities> unresolved;
    const SearchedEntities &entities =
        model ? searchedEntities.of(object.entity(), resolve) : unresolved.emplace(resolve(object.entity()));
    quint64 stamp = 0;
    for (size_t i = 0; i < hops.size(); ++i) {
        if (entities.members[i])
            stamp += entities.members[i]->generation();
        else if (!hops[i].toMany.isEmpty())
            object.anyMember(hops[i].toMany, [](const ManagedObject &) { return false; }); // its error, if any
    }

    auto unstoredHold = [this](const ManagedObject &holder, const QStringList &keys) {
        return std::any_of(keys.begin(), keys.end(), [&](const QString &key) {
            const auto text = searchTextMakers[folding](holder.value(key));
            return text && holdsAnyPiece(*text);
        });
    };
    for (size_t i = 0; i < hops.size(); ++i) {
        const QStringList &keys = entities.unstored[i];
        if (keys.isEmpty())
            continue;
        if (hops[i].toMany.isEmpty()) {
            if (unstoredHold(object, keys))
                return true;
        } else if (object.anyMemberAt(object.entity().propertyIndex(hops[i].toMany),
                                      [&](const ManagedObject &member) { return unstoredHold(member, keys); })) {
            return true;
        }
    }

    // The text of a key, made for the joined text only: keeping it on its object too would spread the joined texts
    // that every search reads over more memory.
    auto append = [this](QString &joined, const ManagedObject &holder, const QString &key) {
        const int index = holder.entity().propertyIndex(key);
        if (index < 0)
            return;
        if (const auto text = searchTextMakers[folding](holder.storedValueAt(index))) {
            joined += *text;
            joined += u'\n';
        }
    };
    const auto text = object.joinedText(textNumber, folding, stamp, [&]() -> std::optional<QString> {
        QString joined;
        for (const Hop &hop : hops) {
            if (hop.toMany.isEmpty()) {
                for (const QString &key : hop.keys)
                    append(joined, object, key);
                continue;
            }
            const int index = object.entity().propertyIndex(hop.toMany);
            object.anyMemberAt(index, [&](const ManagedObject &member) {
                for (const QString &key : hop.keys)
                    append(joined, member, key);
                return false;
            });
        }
        return joined;
    });
    return text && holdsAnyPiece(*text);
}

void Predicate::Node::setPieces(QStringList folded)
{
    pieces = std::move(folded);
    finders.clear();
    for (const QString &piece : pieces)
        finders.emplace_back(piece);
}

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

namespace {

// A search for literal pieces in one key of the object itself.
bool isPlainSearch(const Predicate::Node &n)
{
    return n.kind == Predicate::Node::Matches && !n.pieces.isEmpty() && n.path.size() == 1;
}

// The keys that `part` searches for the pieces of `like` (the object's own, or those of members through one to-many
// relationship), or nothing when it is no such search.
std::optional<Predicate::Node::Hop> searchedKeys(const Predicate::Node &part, const Predicate::Node &like)
{
    auto same = [&like](const Predicate::Node &n) {
        return isPlainSearch(n) && n.pieces == like.pieces && n.folding == like.folding;
    };
    if (same(part))
        return Predicate::Node::Hop{{}, {part.keyPath}};
    if (part.kind != Predicate::Node::Any)
        return std::nullopt;
    const Predicate::Node &member = part.parts.front().root();
    if (same(member))
        return Predicate::Node::Hop{part.keyPath, {member.keyPath}};
    if (member.kind != Predicate::Node::Or || member.parts.empty())
        return std::nullopt;
    // The members' OR was built first, so its searches may already be one search over the member's own keys.
    auto ownKeys = [&like](const Predicate::Node &n) {
        return n.kind == Predicate::Node::Search && n.pieces == like.pieces && n.folding == like.folding
               && n.hops.size() == 1 && n.hops.front().toMany.isEmpty();
    };
    QStringList keys;
    for (const Predicate &p : member.parts) {
        if (same(p.root()))
            keys.append(p.root().keyPath);
        else if (ownKeys(p.root()))
            keys += p.root().hops.front().keys;
        else
            return std::nullopt;
    }
    return Predicate::Node::Hop{part.keyPath, keys};
}

// A number per set of searched keys, so that the searches of later keystrokes find the texts the earlier made.
int textNumberOf(const std::vector<Predicate::Node::Hop> &hops, int folding)
{
    QString name = QString::number(folding);
    for (const auto &hop : hops)
        name += u'|' + hop.toMany + u':' + hop.keys.join(u',');
    return ManagedObject::keptNumber(name);
}

} // namespace

Predicate Predicate::Or(std::vector<Predicate> parts)
{
    auto n = node(Node::Or);
    // The searches of one set of pieces become one search over all their keys.
    const auto first = std::find_if(parts.begin(), parts.end(), [](const Predicate &p) { return isPlainSearch(p.root()); });
    if (first != parts.end()) {
        const Node &like = first->root();
        auto search = node(Node::Search);
        search->setPieces(like.pieces);
        search->folding = like.folding;
        std::vector<Predicate> rest;
        for (Predicate &part : parts) {
            if (auto hop = searchedKeys(part.root(), like)) {
                auto same = std::find_if(search->hops.begin(), search->hops.end(),
                                         [&](const Node::Hop &h) { return h.toMany == hop->toMany; });
                if (same == search->hops.end())
                    search->hops.push_back(std::move(*hop));
                else
                    same->keys += hop->keys;
            } else {
                rest.push_back(std::move(part));
            }
        }
        search->textNumber = textNumberOf(search->hops, search->folding);
        rest.insert(rest.begin(), Predicate(search));
        parts = std::move(rest);
    }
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
    if (values.size() > 8) {
        for (Value &value : values) {
            if (const auto *uuid = std::get_if<QUuid>(&value))
                n->uuidValues.insert(*uuid);
            else if (const auto *text = std::get_if<QString>(&value))
                n->textValues.insert(*text);
            else
                n->values.push_back(std::move(value));
        }
    } else {
        n->values = std::move(values);
    }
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
    bool acrossLineBreaks = false;
    if (const auto pieces = literalPieces(source, acrossLineBreaks)) {
        n->folding = (caseInsensitive ? caseFolded : exact) | (diacriticInsensitive ? withoutMarks : exact)
                     | (acrossLineBreaks ? acrossLines : exact);
        QStringList foldedPieces;
        for (const QString &piece : *pieces)
            foldedPieces.append(folded(piece, n->folding & caseFolded));
        n->setPieces(std::move(foldedPieces));
        return Predicate(n);
    }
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

std::optional<std::pair<QString, ObjectID>> Predicate::requiredObject() const
{
    const Node *n = m_node.get();
    if (n->kind == Node::And && !n->parts.empty())
        n = n->parts.front().m_node.get();
    const auto *id = n->kind == Node::Cmp && n->op == CompareOp::Equal && n->path.size() == 1
                         ? std::get_if<ObjectID>(&n->value)
                         : nullptr;
    if (!id || id->isNull())
        return std::nullopt;
    return std::make_pair(n->keyPath, *id);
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
        return withValueAt(n, object, [&](const Value &value) { return compare(value, n.op, n.value); });
    case Node::In:
        return withValueAt(n, object, [&](const Value &value) {
            if (const auto *uuid = std::get_if<QUuid>(&value); uuid && n.uuidValues.contains(*uuid))
                return true;
            if (const auto *text = std::get_if<QString>(&value); text && n.textValues.contains(*text))
                return true;
            return std::any_of(n.values.begin(), n.values.end(), [&](const Value &v) { return valuesEqual(value, v); });
        });
    case Node::Matches:
        if (!n.pieces.isEmpty())
            return n.holdsPiece(object);
        return withValueAt(n, object, [&](const Value &value) { return n.matches(value); });
    case Node::CountOf: {
        const Value *members = object.storedValue(n.keyPath);
        const auto *list = members ? std::get_if<std::vector<ObjectID>>(members) : nullptr;
        return compare(qint64(list ? list->size() : 0), n.op, n.value);
    }
    case Node::Search:
        return n.searches(object);
    case Node::Any: {
        const Predicate &member = n.parts.front();
        auto test = [&member](const ManagedObject &m) { return member.evaluate(m); };
        const int index = n.lastKey.indexIn(object.entity(), [&](const EntityDesc &e) {
            const int i = e.propertyIndex(n.keyPath);
            return i >= 0 && !e.isAttribute(i) && e.relationshipAt(i).toMany ? i : -1;
        });
        // An unknown key, or one that is no to-many relationship, gets the error anyMember() gives.
        return index >= 0 ? object.anyMemberAt(index, test) : object.anyMember(n.keyPath, test);
    }
    }
    return false;
}

} // namespace tarn::ostore

#include "TestModel.h"

#include <gtest/gtest.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

TEST(ObjectStorePredicate, MatchesWholeValuesIgnoringCaseAndDiacritics)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("Zoë Müller"));
    p->setValue(QStringLiteral("port"), qint64(2222));
    p->setValue(QStringLiteral("address"), QStringLiteral("host.example"));
    struct Case
    {
        const char *key;
        QString pattern;
        bool caseInsensitive;
        bool diacriticInsensitive;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"name", QStringLiteral("zoe muller"), true, true, true},
        {"name", QStringLiteral("ZOË MÜLLER"), true, false, true},
        {"name", QStringLiteral("zoe muller"), true, false, false},
        {"name", QStringLiteral("zoë müller"), false, true, false},
        {"name", QStringLiteral(".*mull.*"), true, true, true},
        {"name", QStringLiteral("zoe"), true, true, false},               // the whole value, not a part
        {"name", QStringLiteral("zoe|.*ller"), true, true, true},         // alternatives stay inside the anchors
        {"port", QStringLiteral("22.*"), true, true, true},               // numbers as decimal text
        {"port", QStringLiteral("222"), true, true, false},
        {"address", QStringLiteral(".*\\.example"), true, true, true},
        {"user", QStringLiteral(".*"), true, true, false},                // no value never matches
        {"name", QStringLiteral("(unclosed"), true, true, false},         // invalid patterns match nothing
        {"name", QStringLiteral("*"), true, true, false},
        {"name", QStringLiteral("a)|(b"), true, true, false},
    };
    for (const auto &k : cases) {
        const auto predicate = Predicate::Matches(QString::fromLatin1(k.key), k.pattern, k.caseInsensitive,
                                                  k.diacriticInsensitive);
        EXPECT_EQ(predicate.evaluate(*p), k.matches) << k.key << " MATCHES " << k.pattern.toStdString();
    }
}

TEST(ObjectStorePredicate, ARunawayPatternEndsAsNoMatch)
{
    TempStore t;
    auto *p = addProfile(t.view(), QString(QStringLiteral("a")).repeated(40) + u'!');
    // Nested quantifiers backtrack exponentially on a near miss; the match limit stops them.
    EXPECT_FALSE(Predicate::Matches(QStringLiteral("name"), QStringLiteral("(a|aa)+(a|aa)+"), true, true).evaluate(*p));
    EXPECT_FALSE(Predicate::Matches(QStringLiteral("name"), QStringLiteral("(.*a){12}"), true, true).evaluate(*p));
}

TEST(ObjectStorePredicate, WithoutDiacriticsKeepsBaseLetters)
{
    EXPECT_EQ(withoutDiacritics(QStringLiteral("Émile Zoë Ångström")), QStringLiteral("Emile Zoe Angstrom"));
    EXPECT_EQ(withoutDiacritics(QStringLiteral("plain")), QStringLiteral("plain"));
}

// A word searched as ".*(word)+.*" is looked for in the folded text; ".*(?:word)+.*" asks the same of the regex
// engine. Both must agree with each other and with the expected outcome on the folding rules.
TEST(ObjectStorePredicate, ALiteralSearchFoldsLikeTheRegexEngine)
{
    TempStore t;
    auto *p = addProfile(t.view(), {});
    struct Case
    {
        QString value;
        QString word;
        bool matches;
        bool caseInsensitive = true;
        bool diacriticInsensitive = true;
    };
    const QString loneSurrogate = QString(QChar(0xD800)) + u"abc";
    const std::vector<Case> cases = {
        {u"Zoë Müller"_qs, u"zoe"_qs, true},
        {u"Zoë Müller"_qs, u"MÜLL"_qs, true},
        {u"Zoë Müller"_qs, u"zoe"_qs, false, false, true},        // case kept
        {u"Zoë Müller"_qs, u"Zoe"_qs, false, true, false},        // marks kept
        {u"Zoë Müller"_qs, u"ZOË"_qs, true, true, false},
        {u"cafe\u0301"_qs, u"café"_qs, true},                      // a combining mark in the text
        {u"Straße"_qs, u"STRASSE"_qs, false},                      // no folding of one letter into two
        {u"Straße"_qs, u"STRAẞE"_qs, true},
        {u"ΣΊΣΥΦΟΣ"_qs, u"σισυφος"_qs, true},                      // final sigma
        {u"µs"_qs, u"ΜS"_qs, true},                                // micro sign and Greek mu
        {u"200 \u212A"_qs, u"200 k"_qs, true},                     // Kelvin sign
        {u"ſtop"_qs, u"STOP"_qs, true},                            // long s
        {u"İstanbul"_qs, u"istanbul"_qs, true},
        {u"ıstanbul"_qs, u"istanbul"_qs, false},                   // dotless i
        {u"ﬁle"_qs, u"file"_qs, false},                            // ligature
        {u"Ёлка Привет"_qs, u"елка привет"_qs, true},
        {u"ǅemal"_qs, u"ǆEMAL"_qs, true},                          // title case
        {u"東京 🙂 smile"_qs, u"京"_qs, true},
        {u"東京 🙂 smile"_qs, u"SMILE"_qs, true},
        {u"10.0.0.1"_qs, u"10\\.0"_qs, true},                      // escaped punctuation is literal
        {u"10x0"_qs, u"10\\.0"_qs, false},
        {u"a+b (c)"_qs, u"\\+b \\(c\\)"_qs, true},
        {u"first\nsecond"_qs, u"first"_qs, false},                 // ".*" stops at a line break
        {u"tab\there"_qs, u"b\th"_qs, true},
        {loneSurrogate, u"abc"_qs, false},                         // broken UTF-16
        {u"nothing"_qs, u"else"_qs, false},
    };
    for (const Case &c : cases) {
        p->setValue(QStringLiteral("name"), c.value);
        for (const QString &form : {u".*(%1)+.*"_qs, u".*(?:%1)+.*"_qs}) {
            const auto predicate = Predicate::Matches(QStringLiteral("name"), form.arg(c.word), c.caseInsensitive,
                                                      c.diacriticInsensitive);
            EXPECT_EQ(predicate.evaluate(*p), c.matches) << c.value.toStdString() << " / " << form.arg(c.word).toStdString();
        }
    }
}

TEST(ObjectStorePredicate, ALiteralSearchSeesChangedValuesAndNumbers)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("alpha"));
    p->setValue(QStringLiteral("port"), qint64(2222));
    auto *tag = c.insert<Tag>();
    tag->setValue(QStringLiteral("name"), QStringLiteral("Prod"));
    p->setToMany(QStringLiteral("tags"), {tag});
    const auto named = [](const QString &word) { return Predicate::Matches(QStringLiteral("name"), word); };
    const auto search = Predicate::Or({named(u".*(alp)+.*"_qs),
                                       Predicate::Matches(QStringLiteral("port"), u".*(22)+.*"_qs),
                                       Predicate::Any(QStringLiteral("tags"), named(u".*(rod)+.*"_qs))});
    const auto alternatives = named(u".*zzz.*|.*(ph)+.*"_qs);
    EXPECT_TRUE(search.evaluate(*p));
    EXPECT_TRUE(alternatives.evaluate(*p));

    // Each change is seen by the next search: a value set, a relationship emptied, a rollback, a saved value.
    p->setValue(QStringLiteral("name"), QStringLiteral("beta"));
    p->setValue(QStringLiteral("port"), qint64(80));
    EXPECT_TRUE(search.evaluate(*p)); // by its tag
    EXPECT_FALSE(alternatives.evaluate(*p));
    tag->setValue(QStringLiteral("name"), QStringLiteral("Test"));
    EXPECT_FALSE(search.evaluate(*p));
    c.save();
    p->setValue(QStringLiteral("name"), QStringLiteral("alphabet"));
    EXPECT_TRUE(search.evaluate(*p));
    c.rollback();
    EXPECT_FALSE(search.evaluate(*p));
    EXPECT_TRUE(Predicate::Matches(QStringLiteral("name"), u".*(bet)+.*"_qs).evaluate(*p));
}

// A word is found wherever it sits in the text, also where the text repeats part of it just before, or holds
// characters that share their low byte with the word's (the finder's skip table is indexed by that byte); the regex
// engine, asked the same, agrees.
TEST(ObjectStorePredicate, ALiteralSearchFindsTheWordWhereverItSits)
{
    TempStore t;
    auto *p = addProfile(t.view(), {});
    const QString longWord = QString(u"abcdefghij"_qs).repeated(30); // longer than the skip table
    struct Case
    {
        QString value;
        QString word;
        bool matches;
    };
    const std::vector<Case> cases = {
        {u"word"_qs, u"word"_qs, true},
        {u"a word"_qs, u"word"_qs, true},
        {u"words"_qs, u"word"_qs, true},
        {u"wor"_qs, u"word"_qs, false},
        {u"x"_qs, u"x"_qs, true},
        {u"abcx"_qs, u"x"_qs, true},
        {u"abc"_qs, u"x"_qs, false},
        {u"aaab"_qs, u"aab"_qs, true},
        {u"abababc"_qs, u"ababc"_qs, true},
        {u"ababab"_qs, u"ababc"_qs, false},
        {u"xŁy xAy"_qs, u"xAy"_qs, true}, // Ł is U+0141, A U+0041
        {u"xŁy"_qs, u"xAy"_qs, false},
        {u"AŁa"_qs, u"Ła"_qs, true},
        {u"ĀŁ"_qs, u"AA"_qs, false},
        {u"xaéb"_qs, u"aéb"_qs, true},
        {u"xaĩb"_qs, u"aĩb"_qs, true}, // ĩ is U+0129, ) U+0029
        {u"東京 🙂 smile"_qs, u"🙂 s"_qs, true},
        {u"東京 🙂 smile"_qs, u"京 🙂"_qs, true},
        {u"- "_qs + longWord + u" -"_qs, longWord, true},
        {u"- "_qs + longWord.mid(1) + u" -"_qs, longWord, false},
        {u"- b"_qs + longWord.mid(1) + u" -"_qs, longWord, false},
    };
    for (const Case &c : cases) {
        p->setValue(QStringLiteral("name"), c.value);
        for (const QString &form : {u".*(%1)+.*"_qs, u".*(?:%1)+.*"_qs}) {
            const auto predicate = Predicate::Matches(QStringLiteral("name"), form.arg(c.word), false, false);
            EXPECT_EQ(predicate.evaluate(*p), c.matches) << c.value.toStdString() << " / " << form.arg(c.word).toStdString();
        }
    }
}

// An object keeps the texts of single keys and one joined text side by side; a joined text remade longer (a member
// grew) or shorter must leave the single texts as they were, and each search keeps its own answer.
TEST(ObjectStorePredicate, SingleAndJoinedTextsOfAnObjectStayApart)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("alpha"));
    auto *f = c.insert<Forwarding>();
    f->setValue(QStringLiteral("targetAddress"), QStringLiteral("db"));
    f->setToOne(QStringLiteral("profile"), p);
    const auto name = [](const QString &word) { return Predicate::Matches(QStringLiteral("name"), u".*(%1)+.*"_qs.arg(word)); };
    const auto joined = [](const QString &word) {
        const auto matches = [&](const char *key) { return Predicate::Matches(QLatin1String(key), u".*(%1)+.*"_qs.arg(word)); };
        return Predicate::Or({matches("name"), matches("user"),
                              Predicate::Any(QStringLiteral("forwardings"), matches("targetAddress"))});
    };
    const QString longAddress = QString(u"segment."_qs).repeated(40) + u"internal"_qs;
    for (const QString &address : QStringList{longAddress, u"x"_qs, longAddress + u".more"_qs}) {
        EXPECT_TRUE(name(u"alp"_qs).evaluate(*p));
        f->setValue(QStringLiteral("targetAddress"), address);
        EXPECT_EQ(joined(u"internal"_qs).evaluate(*p), address.contains(u"internal"_qs)) << address.toStdString();
        EXPECT_TRUE(joined(u"pha"_qs).evaluate(*p));
        EXPECT_TRUE(name(u"pha"_qs).evaluate(*p));
        EXPECT_FALSE(name(u"internal"_qs).evaluate(*p));
        EXPECT_EQ(joined(u"more"_qs).evaluate(*p), address.endsWith(u"more"_qs));
    }
}

// IN over a long list (kept partly in sets) answers as over a short one.
TEST(ObjectStorePredicate, InOverManyValuesMatchesAsValuesEqual)
{
    TempStore t;
    auto *p = addProfile(t.view(), QStringLiteral("web"));
    p->setValue(QStringLiteral("port"), qint64(2222));
    p->setValue(QStringLiteral("user"), QString(u""_qs));
    const QUuid uuid = std::get<QUuid>(p->value(QStringLiteral("uuid")));
    std::vector<Value> filler;
    for (int i = 0; i < 20; ++i)
        filler.push_back(QStringLiteral("other %1").arg(i));
    struct Case
    {
        const char *key;
        Value wanted;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"uuid", uuid, true},
        {"uuid", QUuid::createUuid(), false},
        {"uuid", uuid.toString(), false},          // a text is no UUID
        {"name", QStringLiteral("web"), true},
        {"name", QStringLiteral("Web"), false},
        {"port", 2222.0, true},                    // numbers by value across kinds
        {"port", QStringLiteral("2222"), false},
        {"user", QString(), true},                 // the null text equals the empty one
    };
    for (const Case &c : cases) {
        for (const size_t extra : {size_t(0), filler.size()}) {
            std::vector<Value> values(filler.begin(), filler.begin() + qsizetype(extra));
            values.push_back(c.wanted);
            EXPECT_EQ(Predicate::In(QString::fromLatin1(c.key), values).evaluate(*p), c.matches)
                << c.key << " among " << values.size();
        }
    }
}

// A search for one word over several keys of the object and of its members is answered from one joined text; it
// must follow every change to the object, to its members and to which objects are its members, as the regex does.
TEST(ObjectStorePredicate, ASearchOverSeveralKeysFollowsTheObjectAndItsMembers)
{
    TempStore t;
    auto &c = t.view();
    c.setAutomaticallyMergesChanges(true);
    auto *p = addProfile(c, QStringLiteral("alpha"));
    auto *q = addProfile(c, QStringLiteral("other"));
    auto *f = c.insert<Forwarding>();
    f->setValue(QStringLiteral("targetAddress"), QStringLiteral("db.internal"));
    f->setToOne(QStringLiteral("profile"), p);
    auto *tag = c.insert<Tag>();
    tag->setValue(QStringLiteral("name"), QStringLiteral("Prod"));
    p->setToMany(QStringLiteral("tags"), {tag});
    c.save();

    const auto search = [](const QString &form, const QString &word) {
        const auto matches = [&](const char *key) { return Predicate::Matches(QLatin1String(key), form.arg(word)); };
        return Predicate::Or({matches("name"), matches("user"),
                              Predicate::Any(QStringLiteral("forwardings"),
                                             Predicate::Or({matches("targetAddress"), matches("bindPort")})),
                              Predicate::Any(QStringLiteral("tags"), matches("name"))});
    };
    // Each word with what it finds in p, checked through the joined text and through the regex engine.
    const auto expect = [&](std::vector<std::pair<QString, bool>> cases, const char *step) {
        for (const auto &[word, found] : cases) {
            EXPECT_EQ(search(u".*(%1)+.*"_qs, word).evaluate(*p), found) << step << ": " << word.toStdString();
            EXPECT_EQ(search(u".*(?:%1)+.*"_qs, word).evaluate(*p), found) << step << ": " << word.toStdString();
        }
    };
    expect({{u"ALP"_qs, true}, {u"internal"_qs, true}, {u"rod"_qs, true}, {u"543"_qs, false}}, "saved");

    f->setValue(QStringLiteral("targetAddress"), QStringLiteral("web.example"));
    auto *g = c.insert<Forwarding>();
    g->setValue(QStringLiteral("bindPort"), qint64(5432));
    g->setToOne(QStringLiteral("profile"), p);
    tag->setValue(QStringLiteral("name"), QStringLiteral("Test"));
    expect({{u"internal"_qs, false}, {u"example"_qs, true}, {u"543"_qs, true}, {u"rod"_qs, false}}, "changed");

    g->setToOne(QStringLiteral("profile"), q);
    p->setToMany(QStringLiteral("tags"), {});
    expect({{u"543"_qs, false}, {u"test"_qs, false}}, "moved");

    c.rollback();
    expect({{u"internal"_qs, true}, {u"rod"_qs, true}, {u"543"_qs, false}, {u"example"_qs, false}}, "rolled back");

    // The members' own OR is folded into the object's search only where it searches nothing but the same word.
    const auto mixed = [](const QString &word, const QString &memberWord, const QString &address) {
        const auto matches = [](const char *key, const QString &w) {
            return Predicate::Matches(QLatin1String(key), u".*(%1)+.*"_qs.arg(w));
        };
        return Predicate::Or(
            {matches("name", word),
             Predicate::Any(QStringLiteral("forwardings"),
                            Predicate::Or({matches("targetAddress", memberWord),
                                           Predicate::Cmp(QStringLiteral("targetAddress"), CompareOp::Equal, address)}))});
    };
    struct Mixed
    {
        QString word;
        QString memberWord;
        QString address;
        bool matches;
    };
    for (const Mixed &m : std::vector<Mixed>{{u"zzz"_qs, u"zzz"_qs, u"x"_qs, false},
                                             {u"alp"_qs, u"zzz"_qs, u"x"_qs, true},
                                             {u"zzz"_qs, u"internal"_qs, u"x"_qs, true},
                                             {u"internal"_qs, u"zzz"_qs, u"x"_qs, false},
                                             {u"zzz"_qs, u"zzz"_qs, u"db.internal"_qs, true}}) {
        EXPECT_EQ(mixed(m.word, m.memberWord, m.address).evaluate(*p), m.matches)
            << m.word.toStdString() << " / " << m.memberWord.toStdString() << " / " << m.address.toStdString();
    }

    // A change saved by another context and merged here.
    auto editor = t.store->newContext();
    editor->existingObject(f->objectID())->setValue(QStringLiteral("targetAddress"), QStringLiteral("merged.host"));
    editor->save();
    expect({{u"merged"_qs, true}, {u"internal"_qs, false}}, "merged");
}

// A derived key may read other objects: a search over it together with stored keys sees the other objects' changes
// as a search over it alone does.
TEST(ObjectStorePredicate, ASearchOverSeveralKeysReadsDerivedKeysAnew)
{
    TempStore t;
    auto model = makeModel();
    model->entity(kProfile).derived({QStringLiteral("tagNames"),
                                     [](const ManagedObject &o) {
                                         QStringList names;
                                         for (const auto *tag : o.toMany(QStringLiteral("tags")))
                                             names << textOf(tag->value(QStringLiteral("name")));
                                         return Value(names.join(u' '));
                                     },
                                     {},
                                     {QStringLiteral("tags")}});
    t.model = model;
    t.reopen();
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("alpha"));
    auto *tag = c.insert<Tag>();
    tag->setValue(QStringLiteral("name"), QStringLiteral("Prod"));
    p->setToMany(QStringLiteral("tags"), {tag});
    const auto search = [](const QString &word) {
        const auto matches = [&](const char *key) {
            return Predicate::Matches(QLatin1String(key), u".*(%1)+.*"_qs.arg(word));
        };
        return Predicate::Or({matches("name"), matches("tagNames")});
    };
    const auto alone = [](const QString &word) {
        return Predicate::Matches(QStringLiteral("tagNames"), u".*(%1)+.*"_qs.arg(word));
    };
    EXPECT_TRUE(search(u"prod"_qs).evaluate(*p));
    tag->setValue(QStringLiteral("name"), QStringLiteral("Test"));
    for (const auto &[word, inTags, found] : {std::tuple(u"prod"_qs, false, false), std::tuple(u"test"_qs, true, true),
                                              std::tuple(u"alp"_qs, false, true)}) {
        EXPECT_EQ(alone(word).evaluate(*p), inTags) << word.toStdString();
        EXPECT_EQ(search(word).evaluate(*p), found) << word.toStdString();
    }
}

// One search evaluated first on an object that left its context, then on one in a context: each finds what its own
// keys hold, and the second what its members hold too.
TEST(ObjectStorePredicate, ASearchFirstEvaluatedWithoutAContextStillSearchesLaterObjects)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("alpha"));
    auto *f = c.insert<Forwarding>();
    f->setValue(QStringLiteral("targetAddress"), QStringLiteral("db.internal"));
    f->setToOne(QStringLiteral("profile"), p);
    c.save();
    auto *gone = addProfile(c, QStringLiteral("alpine"));
    c.rollback();
    ASSERT_EQ(gone->context(), nullptr);
    const auto search = [](const QString &word) {
        const auto matches = [&](const char *key) {
            return Predicate::Matches(QLatin1String(key), u".*(%1)+.*"_qs.arg(word));
        };
        return Predicate::Or(
            {matches("name"), Predicate::Any(QStringLiteral("forwardings"), matches("targetAddress"))});
    };
    for (const auto &[word, inGone, inP] : {std::tuple(u"alp"_qs, true, true), std::tuple(u"internal"_qs, false, true),
                                            std::tuple(u"zzz"_qs, false, false)}) {
        const Predicate predicate = search(word);
        EXPECT_EQ(predicate.evaluate(*gone), inGone) << word.toStdString();
        EXPECT_EQ(predicate.evaluate(*p), inP) << word.toStdString();
    }
}

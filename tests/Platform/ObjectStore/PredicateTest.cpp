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

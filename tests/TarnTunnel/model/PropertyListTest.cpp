/*
 * Tests readPropertyList, which parses the bytes of an XML property list into a QVariant. On
 * failure it returns nothing and, when given an error string, fills it with a reason. Dictionaries
 * become QVariantMap, arrays QVariantList, strings QString, data QByteArray, integers qint64,
 * reals double, booleans bool and dates QDateTime.
 */
#include "TarnTunnel/model/PropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace {

// Wraps a body in the usual prolog, document type and plist element, so each test varies only the
// value inside.
QByteArray plist(const QByteArray &body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)" + body + "\n</plist>\n";
}

// Builds depth empty arrays, each nested inside the one before, to test how deep the reader goes.
QByteArray nested(int depth)
{
    return QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth);
}

} // namespace

TEST(PropertyList, readsEveryValueType)
{
    // The data element splits its base64 over indented lines, so the reader must skip whitespace
    // inside it.
    const std::optional<QVariant> value = readPropertyList(plist(R"(<dict>
	<key>string</key>
	<string>a &amp; b &lt;c&gt; – ü</string>
	<key>empty string</key>
	<string/>
	<key>data</key>
	<data>
	SGVsbG8s
	IHdvcmxk
	</data>
	<key>integer</key>
	<integer>-42</integer>
	<key>big</key>
	<integer>9007199254740993</integer>
	<key>real</key>
	<real>2.5</real>
	<key>yes</key>
	<true/>
	<key>no</key>
	<false/>
	<key>date</key>
	<date>2024-02-29T12:30:00Z</date>
	<key>array</key>
	<array>
		<string>x</string>
		<dict/>
		<array/>
	</array>
</dict>)"));
    ASSERT_TRUE(value);
    ASSERT_EQ(value->typeId(), QMetaType::QVariantMap);
    const QVariantMap map = value->toMap();

    // Entities are decoded and an empty string element gives an empty QString. The big integer
    // lies above 2^53, where a double cannot hold every integer, so matching the exact qint64
    // shows that integers are not read through a double.
    const QVariantMap expected{
        {u"string"_s, u"a & b <c> – ü"_s},
        {u"empty string"_s, QString(u""_s)},
        {u"data"_s, QByteArray("Hello, world")},
        {u"integer"_s, qint64(-42)},
        {u"big"_s, qint64(9007199254740993)},
        {u"real"_s, 2.5},
        {u"yes"_s, true},
        {u"no"_s, false},
        {u"date"_s, QDateTime(QDate(2024, 2, 29), QTime(12, 30), Qt::UTC)},
        {u"array"_s, QVariantList{u"x"_s, QVariantMap(), QVariantList()}},
    };
    EXPECT_EQ(map, expected);

    // Strings and data stay apart: a reader must be able to tell them apart.
    EXPECT_EQ(map.value(u"string"_s).typeId(), QMetaType::QString);
    EXPECT_EQ(map.value(u"data"_s).typeId(), QMetaType::QByteArray);
    // Integers come back as LongLong even when they are small, such as -42.
    EXPECT_EQ(map.value(u"integer"_s).typeId(), QMetaType::LongLong);
}

TEST(PropertyList, rootsOfEveryShape)
{
    EXPECT_EQ(readPropertyList(plist("<array><string>a</string><integer>1</integer></array>")),
              QVariant(QVariantList{u"a"_s, qint64(1)}));
    EXPECT_EQ(readPropertyList(plist("<string>alone</string>")), QVariant(u"alone"_s));
    EXPECT_EQ(readPropertyList(plist("<dict></dict>")), QVariant(QVariantMap()));
    // Without the prolog and the document type too.
    EXPECT_EQ(readPropertyList(R"(<plist version="1.0"><true/></plist>)"), QVariant(true));
    // Deep nesting that real lists use is read.
    EXPECT_TRUE(readPropertyList(plist(nested(100))));
}

TEST(PropertyList, malformedInputIsRefusedWithAReason)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    // Every case must fail and set a non-empty reason. Nesting 100000 arrays deep is refused,
    // while the 100 levels in rootsOfEveryShape are read.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not XML", "this is no property list"},
        {"a binary list", QByteArray("bplist00\xd1\x01\x02", 11)},
        {"another root element", R"(<?xml version="1.0"?><dict><key>a</key><string>b</string></dict>)"},
        {"an empty plist", plist("")},
        {"two values", plist("<string>a</string><string>b</string>")},
        {"truncated", R"(<plist version="1.0"><dict><key>a</key><string>b</string>)"},
        {"a second root after the plist", plist("<true/>") + "<plist/>"},
        {"a value without its key", plist("<dict><string>b</string></dict>")},
        {"a key without its value", plist("<dict><key>a</key></dict>")},
        {"a key twice", plist("<dict><key>a</key><true/><key>a</key><false/></dict>")},
        {"text between values", plist("<array>loose<string>a</string></array>")},
        {"an unknown element", plist("<array><float>1</float></array>")},
        {"an element inside a string", plist("<string>a<b/></string>")},
        {"content inside true", plist("<true>yes</true>")},
        {"an integer with letters", plist("<integer>12a</integer>")},
        {"an empty integer", plist("<integer/>")},
        {"a real that is no number", plist("<real>fast</real>")},
        {"data that is not base64", plist("<data>!!!!</data>")},
        {"a date that is no date", plist("<date>yesterday</date>")},
        {"nesting without end", plist(nested(100000))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        // The error string is new for each case, so a reason left over from an earlier case cannot
        // satisfy the check below.
        EXPECT_FALSE(readPropertyList(c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

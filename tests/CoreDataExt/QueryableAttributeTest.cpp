/*
 * Tests AttributeTraits, which maps C++ value types to the store's attribute type and converts
 * values to and from the store's native Value. Each trait's nativeAttributeType is pinned to a raw
 * integer. Static asserts check which types satisfy the queryable and importable concepts. The
 * conversion tests cover parse failures giving empty optionals, UUIDs in either case, URL
 * percent-encoding, and the numeric forms accepted for bool and integers.
 */
#include "CoreDataExt/QueryableAttribute.h"

#include <gtest/gtest.h>

using namespace tarn::coredata;
using tarn::ostore::ObjectID;

TEST(CoreDataExtQueryable, EachKindReportsItsAttributeType)
{
    // Raw values are pinned so a change to the enum shows up here. Several types share one: int8
    // with int16, and the three text-like types.
    const std::vector<std::pair<const char *, std::pair<AttrType, int>>> kinds = {
        {"bool", {AttributeTraits<bool>::nativeAttributeType, 800}},
        {"double", {AttributeTraits<double>::nativeAttributeType, 500}},
        {"float", {AttributeTraits<float>::nativeAttributeType, 600}},
        {"int8", {AttributeTraits<std::int8_t>::nativeAttributeType, 100}},
        {"int16", {AttributeTraits<std::int16_t>::nativeAttributeType, 100}},
        {"int32", {AttributeTraits<std::int32_t>::nativeAttributeType, 200}},
        {"int64", {AttributeTraits<std::int64_t>::nativeAttributeType, 300}},
        {"QString", {AttributeTraits<QString>::nativeAttributeType, 700}},
        {"QUrl", {AttributeTraits<QUrl>::nativeAttributeType, 700}},
        {"QUuid", {AttributeTraits<QUuid>::nativeAttributeType, 700}},
        {"QByteArray", {AttributeTraits<QByteArray>::nativeAttributeType, 1000}},
        {"QDateTime", {AttributeTraits<QDateTime>::nativeAttributeType, 900}},
        {"ObjectID", {AttributeTraits<ObjectID>::nativeAttributeType, 2000}},
    };
    for (const auto &[name, pair] : kinds)
        EXPECT_EQ(int(pair.first), pair.second) << name;
    // ObjectID can be queried but not imported.
    static_assert(ImportableAttributeType<QUuid> && ImportableAttributeType<std::int8_t>);
    static_assert(QueryableAttributeType<ObjectID> && !ImportableAttributeType<ObjectID>);
}

TEST(CoreDataExtQueryable, Conversions)
{
    const QUuid uuid = QUuid::createUuid();
    const QString lower = uuid.toString(QUuid::WithoutBraces).toLower();
    // Parsing accepts either case; nativeValue writes lower case without braces.
    EXPECT_EQ(AttributeTraits<QUuid>::valueFromNative(lower.toUpper()), uuid);
    EXPECT_EQ(AttributeTraits<QUuid>::valueFromNative(lower), uuid);
    EXPECT_EQ(AttributeTraits<QUuid>::nativeValue(uuid), Value(lower));
    EXPECT_FALSE(AttributeTraits<QUuid>::valueFromNative(QStringLiteral("not a uuid")));
    // A native value that is not text gives an empty result rather than a UUID.
    EXPECT_FALSE(AttributeTraits<QUuid>::valueFromNative(qint64(1)));

    // Invalid URL text and an empty string both give nothing.
    EXPECT_FALSE(AttributeTraits<QUrl>::valueFromNative(QStringLiteral("http://exa mple.com/%zz")));
    EXPECT_FALSE(AttributeTraits<QUrl>::valueFromNative(QString()));
    const QUrl url(QStringLiteral("https://example.com/a b"));
    // The stored text is percent-encoded (space becomes %20), and reading it back gives an equal
    // QUrl.
    EXPECT_EQ(AttributeTraits<QUrl>::nativeValue(url), Value(QStringLiteral("https://example.com/a%20b")));
    EXPECT_EQ(AttributeTraits<QUrl>::valueFromNative(QStringLiteral("https://example.com/a%20b")), url);

    struct BoolCase
    {
        Value native;
        std::optional<bool> expected;
    };
    // Numbers map nonzero to true, whether double (2.0) or integer (2); text, even "1", is
    // rejected.
    for (const auto &[native, expected] : std::vector<BoolCase>{
             {0.0, false}, {2.0, true}, {qint64(0), false}, {qint64(2), true}, {true, true}, {QStringLiteral("1"), {}}}) {
        EXPECT_EQ(AttributeTraits<bool>::valueFromNative(native), expected) << tarn::ostore::textOf(native).toStdString();
    }
    EXPECT_EQ(AttributeTraits<std::int16_t>::valueFromNative(qint64(7)), std::int16_t(7));
    // 7.9 gives 7: the fraction is dropped.
    EXPECT_EQ(AttributeTraits<std::int32_t>::valueFromNative(7.9), 7) << "the number's int value";
    EXPECT_EQ(AttributeTraits<double>::nativeValue(1.5), Value(1.5));
    // Small integer types are stored widened to qint64.
    EXPECT_EQ(AttributeTraits<std::int8_t>::nativeValue(-3), Value(qint64(-3)));
    EXPECT_FALSE(AttributeTraits<QString>::valueFromNative(qint64(1)));
    const ObjectID id{QStringLiteral("Tag"), 4};
    EXPECT_EQ(AttributeTraits<ObjectID>::valueFromNative(id), id);
}

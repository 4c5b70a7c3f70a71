/*
 * Tests SSHOptionsModel, a two-column tree of SSH client options sorted into groups. buildGroups
 * fills the outline from an SSHClientConfig, built here either from small property lists (an
 * option catalogue plus a group list) or from the shared catalogue. allGroupItems exposes the
 * top-level items for inspection. refresh copies a profile's safe options into the rows and
 * announces the change once per affected group. Every model is watched by a
 * QAbstractItemModelTester in fatal mode, so any inconsistent signal or index aborts the test.
 */
#include "TarnTunnel/editor/SSHOptionsModel.h"

#include "../model/ProfileFixture.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::testing;
using namespace Qt::StringLiterals;

namespace {

using RowType = SSHOptionOutlineRowType;

// Wraps a body in an XML declaration and a plist root element.
QByteArray plist(const QByteArray &body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

// Builds the group list: for example {{"A", {"X"}}} becomes an array of one dict, with name "A"
// and an options array holding "X".
QByteArray groups(const QList<std::pair<QByteArray, QList<QByteArray>>> &list)
{
    QByteArray body = "<array>";
    for (const auto &[name, options] : list) {
        body += "<dict><key>name</key><string>" + name + "</string><key>options</key><array>";
        for (const QByteArray &option : options)
            body += "<string>" + option + "</string>";
        body += "</array></dict>";
    }
    return plist(body + "</array>");
}

// X (integer), Y (choice yes/no), Z (string), W (string, listed by no group in the cases below).
const QByteArray fourOptions = plist(R"(<dict>
    <key>X</key><dict><key>type</key><string>integer</string></dict>
    <key>Y</key><dict><key>type</key><string>choice</string>
        <key>candidates</key><array><string>yes</string><string>no</string></array>
        <key>strict</key><true/></dict>
    <key>Z</key><dict/>
    <key>W</key><dict/>
</dict>)");

// The outline as text: "-" a spacer, a group as "Name(child child)", an option by name.
QString shape(const std::vector<std::unique_ptr<SSHOptionOutlineViewItem>> &items)
{
    QStringList parts;
    for (const auto &item : items) {
        switch (item->rowType) {
        case RowType::whiteSpace:
            parts.append(u"-"_s);
            break;
        case RowType::dataRow:
            parts.append(item->title);
            break;
        case RowType::group:
            // Recurses into the children, so a group prints as, for example, "A(X Y -)", where its
            // trailing spacer is the "-".
            parts.append(item->title % u"(" % shape(item->children) % u")");
            break;
        }
    }
    return parts.join(u' ');
}

// The expected outline starts with a spacer, and each group ends with its own spacer. Names
// missing from the catalogue are dropped. W appears in no group, so it never shows.
TEST(SSHOptionsModel, buildGroupsShowsTheListedKnownOptions)
{
    struct Case
    {
        const char *what;
        QList<std::pair<QByteArray, QList<QByteArray>>> groups;
        QString expected;
    };
    const Case cases[] = {
        {"a spacer on top, each group ends with one", {{"A", {"X", "Y"}}, {"B", {"Z"}}}, u"- A(X Y -) B(Z -)"_s},
        {"an unknown name is skipped", {{"A", {"X", "Nope", "Y"}}}, u"- A(X Y -)"_s},
        {"a group of unknown names keeps its spacer", {{"A", {"Nope", "Gone"}}, {"B", {"Z"}}}, u"- A(-) B(Z -)"_s},
        {"an option no group lists is absent", {{"A", {"X"}}}, u"- A(X -)"_s},
        {"no groups", {}, u"-"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SSHOptionsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.buildGroups(SSHClientConfig::fromPropertyLists(fourOptions, groups(c.groups)));
        EXPECT_EQ(shape(model.allGroupItems()), c.expected);
    }
}

// The raw values are 0 for group, 1 for whiteSpace and 2 for dataRow. Any other integer yields
// nullopt.
TEST(SSHOptionsModel, rowTypesHaveTheirRawValues)
{
    EXPECT_EQ(sshOptionOutlineRowType(0), RowType::group);
    EXPECT_EQ(sshOptionOutlineRowType(1), RowType::whiteSpace);
    EXPECT_EQ(sshOptionOutlineRowType(2), RowType::dataRow);
    EXPECT_EQ(sshOptionOutlineRowType(3), std::nullopt);
    EXPECT_EQ(sshOptionOutlineRowType(-1), std::nullopt);
}

// Only a whole string of an optional sign and digits that fits in qint64 parses. Surrounding
// blanks, units, a bare sign, an empty string or an overflowing value all give 0. The largest
// qint64 is still accepted, and no value at all gives nullopt.
TEST(SSHOptionsModel, optionNumberValueReadsOnlyAPlainSignedNumber)
{
    struct Case
    {
        std::optional<QString> text;
        std::optional<qint64> number;
    };
    const Case cases[] = {
        {u"15"_s, 15},
        {u"-3"_s, -3},
        {u"+7"_s, 7},
        {u"15s"_s, 0},
        {u" 15"_s, 0},
        {u"15 "_s, 0},
        {u""_s, 0},
        {u"-"_s, 0},
        {u"99999999999999999999"_s, 0},
        {u"9223372036854775807"_s, 9223372036854775807},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or(u"(none)"_s).toStdString());
        SSHOptionOutlineViewItem item;
        item.optionValue = c.text;
        EXPECT_EQ(item.optionNumberValue(), c.number);
    }

    // Setting a number stores its decimal text and highlights the row. Setting nullopt clears
    // both.
    SSHOptionOutlineViewItem item;
    item.setOptionNumberValue(42);
    EXPECT_EQ(item.optionValue, u"42"_s);
    EXPECT_TRUE(item.isHighlighted());
    item.setOptionNumberValue(std::nullopt);
    EXPECT_EQ(item.optionValue, std::nullopt);
    EXPECT_FALSE(item.isHighlighted());
}

class SSHOptionsModelRefresh : public ProfileStoreTest
{
protected:
    // The whole shared catalogue is built once per test. Profile "p" starts with empty safe
    // options, so no row begins with a value.
    SSHOptionsModelRefresh()
    {
        model.buildGroups(SSHClientConfig::shared());
        profile = addProfile(u"p"_s);
        profile->setSafeOptions({});
    }

    // Every option row that has a value, as name=value.
    QStringList values() const
    {
        QStringList result;
        for (const auto &group : model.allGroupItems()) {
            for (const auto &item : group->children) {
                if (item->optionValue)
                    result.append(item->title % u"=" % *item->optionValue);
                EXPECT_EQ(item->isHighlighted(), item->optionValue.has_value());
            }
        }
        return result;
    }

    SSHOptionsModel model;
    // Declared after the model, so it is built after the model and destroyed before it.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    Profile *profile = nullptr;
};

TEST_F(SSHOptionsModelRefresh, valuesFollowTheProfile)
{
    struct Case
    {
        const char *what;
        TextDictionary options;
        QStringList expected;
    };
    // The cases run in order on one profile and one model. Each expected list therefore also
    // proves that values from the previous case were cleared: Compression disappears in the third
    // case. An empty string still counts as a value.
    const Case cases[] = {
        {"a set option is shown and highlighted", {{u"Compression"_s, u"yes"_s}}, {u"Compression=yes"_s}},
        {"an option the catalogue lacks changes nothing",
         {{u"Compression"_s, u"yes"_s}, {u"NoSuchOption"_s, u"1"_s}},
         {u"Compression=yes"_s}},
        {"a lost option clears its row", {{u"ProxyJump"_s, u"jump"_s}}, {u"ProxyJump=jump"_s}},
        {"an empty stored text is a value", {{u"ProxyJump"_s, u""_s}}, {u"ProxyJump="_s}},
        {"none", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        profile->setSafeOptions(c.options);
        model.refresh(*profile);
        EXPECT_EQ(values(), c.expected);
    }
}

TEST_F(SSHOptionsModelRefresh, announcesOnlyTheGroupsWhoseValuesChanged)
{
    // The first refresh settles the model, so the spy sees only the change made next.
    model.refresh(*profile);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    profile->setSafeOptions({{u"ConnectTimeout"_s, u"5"_s}, {u"Compression"_s, u"yes"_s}, {u"ProxyJump"_s, u"j"_s}});
    model.refresh(*profile);
    // Connection holds two of them: one range for it, one for the proxies.
    ASSERT_EQ(changed.size(), 2);
    const QModelIndex connectTimeout = model.indexOfOption(u"ConnectTimeout"_s);
    const QModelIndex compression = model.indexOfOption(u"Compression"_s, SSHOptionsModel::valueColumn);
    EXPECT_EQ(changed[0][0].toModelIndex(), connectTimeout);
    EXPECT_EQ(changed[0][1].toModelIndex(), compression);

    changed.clear();
    // Refreshing with unchanged values must emit nothing.
    model.refresh(*profile);
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(SSHOptionsModelRefresh, rolesOfEachKindOfRow)
{
    profile->setSafeOptions({{u"ServerAliveInterval"_s, u"15"_s}});
    model.refresh(*profile);
    // Row 0 is the leading spacer and row 1 is the first group. The group's spacer is its last
    // child.
    const QModelIndex spacer = model.index(0, 0);
    const QModelIndex group = model.index(1, 0);
    const QModelIndex interval = model.indexOfOption(u"ServerAliveInterval"_s);
    const QModelIndex intervalValue = interval.siblingAtColumn(SSHOptionsModel::valueColumn);
    const QModelIndex compression = model.indexOfOption(u"Compression"_s);
    const QModelIndex groupSpacer = model.index(model.rowCount(group) - 1, 0, group);

    EXPECT_EQ(group.data().toString(), u"Connection"_s);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), u"Option"_s);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), u"Value"_s);

    // Groups are 30 high; spacers and option rows are 20.
    EXPECT_EQ(group.data(Qt::SizeHintRole).toSize().height(), 30);
    for (const QModelIndex &index : {spacer, interval, groupSpacer})
        EXPECT_EQ(index.data(Qt::SizeHintRole).toSize().height(), 20);

    // Groups and spacers are enabled but not selectable. Option rows are selectable, but only
    // their value column is editable.
    EXPECT_EQ(model.flags(group), Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(spacer), Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(groupSpacer), Qt::ItemIsEnabled);
    EXPECT_TRUE(model.flags(interval) & Qt::ItemIsSelectable);
    EXPECT_FALSE(model.flags(interval) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(intervalValue) & Qt::ItemIsEditable);

    EXPECT_EQ(intervalValue.data().toString(), u"15"_s);
    EXPECT_EQ(interval.data(SSHOptionsModel::numberValueRole).toLongLong(), 15);
    EXPECT_TRUE(interval.data(SSHOptionsModel::highlightedRole).toBool());
    EXPECT_TRUE(interval.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(compression.data(SSHOptionsModel::highlightedRole).toBool());
    EXPECT_FALSE(compression.data(Qt::FontRole).value<QFont>().bold());
    // An option without a value gives invalid variants, not empty ones, for the value and number
    // roles.
    EXPECT_FALSE(compression.data(SSHOptionsModel::valueRole).isValid());
    EXPECT_FALSE(compression.data(SSHOptionsModel::numberValueRole).isValid());

    EXPECT_EQ(compression.data(SSHOptionsModel::optionTypeRole).toInt(), int(SSHClientConfig::ValueType::choice));
    EXPECT_EQ(compression.data(SSHOptionsModel::candidatesRole).toStringList(), (QStringList{u"yes"_s, u"no"_s}));
    EXPECT_TRUE(compression.data(SSHOptionsModel::strictRole).toBool());
    EXPECT_EQ(interval.data(SSHOptionsModel::optionTypeRole).toInt(), int(SSHClientConfig::ValueType::integer));
    EXPECT_FALSE(group.data(SSHOptionsModel::optionTypeRole).isValid());
    EXPECT_EQ(group.data(SSHOptionsModel::rowTypeRole).toInt(), int(RowType::group));
    EXPECT_EQ(spacer.data(SSHOptionsModel::rowTypeRole).toInt(), int(RowType::whiteSpace));
}

// Counts only top-level group rows and their dataRow children, so spacers are left out of both
// totals.
TEST_F(SSHOptionsModelRefresh, theWholeCatalogueIsShown)
{
    int groupsShown = 0;
    int options = 0;
    for (const auto &group : model.allGroupItems()) {
        if (group->rowType != RowType::group)
            continue;
        ++groupsShown;
        for (const auto &item : group->children)
            options += item->rowType == RowType::dataRow;
    }
    EXPECT_EQ(groupsShown, 9);
    EXPECT_EQ(options, 78);
}

} // namespace

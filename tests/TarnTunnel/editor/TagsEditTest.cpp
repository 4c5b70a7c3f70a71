#include "TarnTunnel/editor/TagsEdit.h"

#include "CoreDataExt/ContextHelpers.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace tarn;
using namespace tarn::testing;

namespace {

class TagsEditTest : public ProfileStoreTest
{
protected:
    TagsEditTest()
    {
        // Store order is not tag order; the capitals keep that order the same in every locale.
        for (const QString &name : {u"dev"_qs, u"deploy"_qs, u"ops"_qs, u"Database"_qs, u"Unnamed Tag"_qs})
            addTag(name);
        view().save();
        editor = stack().newContext();
        addTag(u"draft"_qs, editor.get()); // the editor's own, not saved
        field = std::make_unique<TagsEdit>(view());
        field->resize(400, field->sizeHint().height());
        field->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(field.get()));
    }

    QAbstractItemView &list() const { return *field->tagCompleter()->popup(); }
    QStringList offered() const
    {
        if (!list().isVisible())
            return {};
        QStringList names;
        const QAbstractItemModel &model = *field->tagCompleter()->completionModel();
        for (int row = 0; row < model.rowCount(); ++row)
            names.append(model.index(row, 0).data().toString());
        return names;
    }
    // Replaces the text as the user would: select all, then type.
    void type(const QString &text)
    {
        field->tagCompleter()->popup()->hide();
        field->clear();
        QTest::keyClicks(field.get(), text);
    }

    std::shared_ptr<ostore::Context> editor;
    std::unique_ptr<TagsEdit> field;
};

TEST_F(TagsEditTest, TypedNamesAreTrimmedNonEmptyAndOnceIgnoringCase)
{
    const struct
    {
        QString text;
        QStringList names;
    } cases[] = {
        {u""_qs, {}},
        {u" , ,"_qs, {}},
        {u"Dev, ops"_qs, {u"Dev"_qs, u"ops"_qs}},
        {u"  web  ,, \tlab ,  "_qs, {u"web"_qs, u"lab"_qs}},
        {u"Web, web, WEB, mail"_qs, {u"Web"_qs, u"mail"_qs}},
        {u"two words, two  words"_qs, {u"two words"_qs, u"two  words"_qs}},
    };
    for (const auto &c : cases) {
        field->setText(c.text);
        EXPECT_EQ(field->typedNames(), c.names) << c.text.toStdString();
    }
    field->setTagNames({u"a"_qs, u"b c"_qs});
    EXPECT_EQ(field->text(), u"a, b c"_qs);
    EXPECT_EQ(field->typedNames(), (QStringList{u"a"_qs, u"b c"_qs}));
}

TEST_F(TagsEditTest, ResolvedNamesTakeExistingTagsIgnoringCaseAndLowerCaseNewOnes)
{
    field->setText(u"unnamed tag, DEV, Backup, Draft, web, WEB"_qs);
    const QStringList resolved = field->resolvedNames(*editor);
    EXPECT_EQ(resolved, (QStringList{u"Unnamed Tag"_qs, u"dev"_qs, u"backup"_qs, u"draft"_qs, u"web"_qs}));

    // Through the profile into the store: the existing tags are taken, no near-duplicate is made.
    Profile *profile = addProfile(u"web"_qs, u"example.org"_qs, editor.get());
    profile->setTags(resolved, editor.get());
    editor->save();
    QStringList stored = namesOf(coredata::fetchAll<Tag>(view(), ostore::Predicate::True()));
    stored.sort();
    EXPECT_EQ(stored, (QStringList{u"Database"_qs, u"Unnamed Tag"_qs, u"backup"_qs, u"deploy"_qs, u"dev"_qs,
                                   u"draft"_qs, u"ops"_qs, u"web"_qs}));
    Profile *saved = Profile::named(u"web"_qs, &view());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->tagNames(), (QStringList{u"backup"_qs, u"dev"_qs, u"draft"_qs, u"Unnamed Tag"_qs, u"web"_qs}));
}

TEST_F(TagsEditTest, TheListOffersTheViewsTagsBeginningWithTheEntryUnderTheCursor)
{
    const struct
    {
        QString typed;
        QStringList offered;
    } cases[] = {
        {u"d"_qs, {u"Database"_qs, u"deploy"_qs, u"dev"_qs}}, // in the tag order, not the editor's "draft"
        {u"D"_qs, {u"Database"_qs, u"deploy"_qs, u"dev"_qs}},
        {u"dE"_qs, {u"deploy"_qs, u"dev"_qs}},
        {u"DA"_qs, {u"Database"_qs}},
        {u"web, o"_qs, {u"ops"_qs}},
        {u"web,  un"_qs, {u"Unnamed Tag"_qs}},
        {u"unnamed t"_qs, {u"Unnamed Tag"_qs}},
        {u"dr"_qs, {}},
        {u"x"_qs, {}},
        {u"dev, "_qs, {}}, // an empty entry opens nothing while typing
    };
    for (const auto &c : cases) {
        type(c.typed);
        EXPECT_EQ(offered(), c.offered) << c.typed.toStdString();
    }

    // Fetched when the list opens: a tag saved meanwhile is offered.
    addTag(u"delta"_qs);
    view().save();
    type(u"de"_qs);
    EXPECT_EQ(offered(), (QStringList{u"delta"_qs, u"deploy"_qs, u"dev"_qs}));

    // Down opens the list when it is closed, for an empty entry every tag.
    type(u"web, "_qs);
    QTest::keyClick(field.get(), Qt::Key_Down);
    EXPECT_EQ(offered().size(), 6);
}

TEST_F(TagsEditTest, ChoosingANameReplacesTheEntryUnderTheCursor)
{
    // Typed at the end.
    type(u"web, de"_qs);
    ASSERT_EQ(offered(), (QStringList{u"deploy"_qs, u"dev"_qs}));
    QTest::keyClick(&list(), Qt::Key_Down);
    QTest::keyClick(&list(), Qt::Key_Down);
    QTest::keyClick(&list(), Qt::Key_Return);
    EXPECT_FALSE(list().isVisible());
    EXPECT_EQ(field->text(), u"web, dev"_qs);

    // Inside the text: the whole entry around the cursor is replaced, the others stay.
    field->setText(u"web,dx, ops"_qs);
    field->setCursorPosition(5);
    QTest::keyClick(field.get(), Qt::Key_Down);
    ASSERT_EQ(offered(), (QStringList{u"Database"_qs, u"deploy"_qs, u"dev"_qs}));
    QTest::keyClick(&list(), Qt::Key_Down);
    QTest::keyClick(&list(), Qt::Key_Enter);
    EXPECT_EQ(field->text(), u"web, Database, ops"_qs);
    EXPECT_EQ(field->cursorPosition(), 13);

    // Escape closes the list and keeps the text; Return then reaches the field again.
    type(u"o"_qs);
    ASSERT_TRUE(list().isVisible());
    QTest::keyClick(&list(), Qt::Key_Escape);
    EXPECT_FALSE(list().isVisible());
    EXPECT_EQ(field->text(), u"o"_qs);
    QSignalSpy returned(field.get(), &QLineEdit::returnPressed);
    QTest::keyClick(field.get(), Qt::Key_Return);
    EXPECT_EQ(returned.count(), 1);
}

} // namespace

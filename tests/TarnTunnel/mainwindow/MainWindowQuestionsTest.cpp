/*
 * Checks the alert descriptions that the main window builds for deleting profiles or a tag and for
 * a refused name: their style, message, informative text and buttons, without showing them. The
 * delete questions put Delete first, as the destructive button with Ctrl+D, and Cancel second,
 * with both the default and the escape button on Cancel.
 */
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"

#include "TarnTunnel/model/Localized.h"

#include <gtest/gtest.h>

using namespace tarn;

TEST(MainWindowQuestions, DeleteQuestionsNameWhatGoesAndNeverDestroyOnReturnOrEscape)
{
    struct Case
    {
        const char *name;
        Alert alert;
        QString message;
        QString informative;
    };
    // The name argument is optional. A present name gives the single-tunnel wording even when it
    // is empty, with "this tunnel" in its place, while no name gives the counted wording even for
    // a count of 1; 1200 is written with a group separator as 1,200.
    const Case cases[] = {
        {"one named profile", deleteProfilesQuestion(1, u"Build “server”"_qs),
         u"Are you sure you want to delete the tunnel “Build “server””?"_qs,
         u"This tunnel will be deleted immediately. You can't undo this action."_qs},
        {"one profile without a name", deleteProfilesQuestion(1, QString()),
         u"Are you sure you want to delete the tunnel “this tunnel”?"_qs,
         u"This tunnel will be deleted immediately. You can't undo this action."_qs},
        {"one row without a profile", deleteProfilesQuestion(1, std::nullopt),
         u"Are you sure you want to delete the 1 selected tunnels?"_qs,
         u"1 tunnels will be deleted immediately. You can't undo this action."_qs},
        {"three profiles", deleteProfilesQuestion(3, std::nullopt),
         u"Are you sure you want to delete the 3 selected tunnels?"_qs,
         u"3 tunnels will be deleted immediately. You can't undo this action."_qs},
        {"many tunnels", deleteProfilesQuestion(1200, std::nullopt),
         u"Are you sure you want to delete the 1,200 selected tunnels?"_qs,
         u"1,200 tunnels will be deleted immediately. You can't undo this action."_qs},
        {"a tag", deleteTagQuestion(u"staging"_qs), u"Would you like to delete the tag “staging”?"_qs,
         u"You can’t undo this action."_qs},
        {"a tag without a name", deleteTagQuestion(QString()), u"Would you like to delete the tag “Unnamed Tag”?"_qs,
         u"You can’t undo this action."_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.alert.style, Alert::Style::warning);
        EXPECT_EQ(c.alert.message, c.message);
        EXPECT_EQ(c.alert.informativeText, c.informative);
        // Exactly two buttons: the destructive Delete and Cancel.
        ASSERT_EQ(c.alert.buttons.size(), 2u);
        EXPECT_EQ(c.alert.buttons[0].text, localized("common.action.delete"));
        EXPECT_EQ(c.alert.buttons[0].role, Alert::Button::Role::destructive);
        EXPECT_EQ(c.alert.buttons[0].shortcut, QKeySequence(Qt::CTRL | Qt::Key_D));
        EXPECT_EQ(c.alert.buttons[1].text, localized("common.action.cancel"));
        // Index 1 is Cancel, so neither Return nor Escape can run the destructive button.
        EXPECT_EQ(c.alert.defaultButton, 1);
        EXPECT_EQ(c.alert.escapeButton, 1);
    }
}

TEST(MainWindowQuestions, ARefusedNameSaysWhyAndWhatToDo)
{
    // The text passed in becomes the headline, and the advice below it is fixed.
    const Alert alert = nameRefusedNotice(localized("tag.name.conflict.alert.message"));
    EXPECT_EQ(alert.style, Alert::Style::critical);
    EXPECT_EQ(alert.message, u"Tag name conflicts"_qs);
    EXPECT_EQ(alert.informativeText, u"Please choose a different name."_qs);
    ASSERT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alert.buttons[0].text, u"OK"_qs);
}

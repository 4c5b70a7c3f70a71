// The gallery's states of the advanced tab build on a real store and draw what they name.
#include "../../gallery/states/EditorAdvancedStates.h"
#include "../model/ProfileFixture.h"
#include "TarnTunnel/editor/AdvancedEditingViewController.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarn;
using namespace tarn::testing;
using namespace Qt::StringLiterals;

TEST_F(ProfileStoreTest, advancedTabGalleryStates)
{
    const QPalette light = QApplication::palette();
    const auto states = gallery::editorAdvancedStates();
    // Every kind of state the checks below tell apart is among them.
    const auto some = [&](const auto &is) { return std::any_of(states.begin(), states.end(), is); };
    ASSERT_TRUE(some([](const auto &state) { return state.dark; }));
    ASSERT_TRUE(some([](const auto &state) { return !state.dark; }));
    ASSERT_TRUE(some([](const auto &state) { return state.name.contains(u"help-selected"_s); }));
    ASSERT_TRUE(some([](const auto &state) { return state.name.contains(u"multiplexed"_s); }));
    for (const auto &state : states) {
        SCOPED_TRACE(state.name.toStdString());
        auto editor = stack().newContext();
        if (state.dark)
            QApplication::setPalette(gallery::advancedStatesDarkPalette());
        auto widget = state.build(*editor);
        auto *tab = qobject_cast<AdvancedEditingViewController *>(widget.get());
        ASSERT_NE(tab, nullptr);
        widget->show();
        QCoreApplication::processEvents();

        const QTextBlock heading = tab->helpView().document()->begin();
        EXPECT_EQ(QTextCursor(heading).charFormat().foreground().color().name(),
                  state.dark ? u"#ffffff"_s : u"#212529"_s);
        const bool selected = state.name.contains(u"help-selected"_s);
        EXPECT_EQ(heading.text().trimmed(), selected ? u"ServerAliveInterval"_s : u"Quick Help"_s);
        // A new profile's defaults are highlighted in every state.
        for (const QString &name : {u"ExitOnForwardFailure"_s, u"ServerAliveInterval"_s, u"ServerAliveCountMax"_s})
            EXPECT_TRUE(tab->model().indexOfOption(name).data(SSHOptionsModel::highlightedRole).toBool());
        const bool multiplexed = state.name.contains(u"multiplexed"_s);
        EXPECT_EQ(tab->model().indexOfOption(u"ControlMaster"_s, 1).data().toString(),
                  multiplexed ? u"auto"_s : QString());

        widget.reset();
        QApplication::setPalette(light);
        QCoreApplication::processEvents();
    }
}

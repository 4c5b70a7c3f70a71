// The editor's gallery states, built on a real store, hold what each is named for; their pictures are the gallery
// program's to draw.
#include "EditorStates.h"

#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include "TarnTunnel/editor/ConnectionEditingViewController.h"

using namespace tarn;
using namespace tarn::testing;

namespace {

using EditorGalleryStatesTest = ProfileStoreTest;

} // namespace

TEST_F(EditorGalleryStatesTest, TheStatesShowWhatTheirNamesSay)
{
    using Model = ForwardingTableModel;
    const auto general = gallery::generalTab(stack());
    auto *tab = static_cast<GeneralEditingViewController *>(general.widget.get());
    EXPECT_EQ(tab->forwardingModel()->rowCount(), 5);
    EXPECT_EQ(tab->table()->columnSpan(3, Model::bindAddressColumn), 2);
    EXPECT_TRUE(tab->findChild<QCheckBox *>(QStringLiteral("userNotificationBox"))->isChecked());

    const auto failed = gallery::generalTabAfterFailedValidation(stack());
    tab = static_cast<GeneralEditingViewController *>(failed.widget.get());
    EXPECT_TRUE(tab->isAddressMarked());
    EXPECT_TRUE(tab->forwardingModel()->index(1, Model::bindPortColumn).data(Model::markRole).toBool());

    const auto fresh = gallery::generalTabOfNewProfile(stack());
    EXPECT_EQ(static_cast<GeneralEditingViewController *>(fresh.widget.get())->forwardingModel()->rowCount(), 1);

    const auto revealed = gallery::forwardingTableRevealingRow(stack());
    tab = static_cast<GeneralEditingViewController *>(revealed.widget.get());
    // The rows scroll inside the table to the refused one.
    EXPECT_GT(tab->table()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(tab->table()->viewport()->rect().contains(
        tab->table()->visualRect(tab->forwardingModel()->index(9, Model::typeColumn))));
    EXPECT_TRUE(tab->table()->selectionModel()->isRowSelected(9, {}));

    EXPECT_EQ(gallery::controlMasterQuestionState().buttons.size(), 3u);

    AppGroupContainer container;
    const auto connection = gallery::connectionTab(stack(), container);
    auto *connectionTab = static_cast<ConnectionEditingViewController *>(connection.widget.get());
    EXPECT_TRUE(connectionTab->ipv6Radio()->isChecked());
    EXPECT_EQ(connectionTab->privateKeyPopUp()->currentIndex(), 2);
    EXPECT_EQ(connectionTab->certificatePopUp()->currentIndex(), 0);

    const auto readOnly = gallery::readOnlyForwardingRows(stack());
    EXPECT_EQ(static_cast<ForwardingTableView *>(readOnly.widget.get())->forwardingModel()->rowCount(), 4);
}

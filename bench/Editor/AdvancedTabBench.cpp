// The advanced tab over the shipped catalogue (78 options in 9 groups, 34 of them choices with a pop-up kept open)
// and a profile of a real store in a temporary folder.
#include "Platform/ObjectStore/Context.h"
#include "TarnTunnel/editor/AdvancedEditingViewController.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tarn;

namespace {

struct Store
{
    Store()
    {
        Paths::setOverrideRoot(root.path());
        stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("TarnSSH.sqlite")));
        profile = stack->viewContext().insert<Profile>();
        profile->setName(QStringLiteral("bench"));
        TextDictionary options = profile->safeOptions();
        options.insert(QStringLiteral("ControlMaster"), QStringLiteral("auto"));
        options.insert(QStringLiteral("ProxyJump"), QStringLiteral("bastion.example.org"));
        options.insert(QStringLiteral("IdentitiesOnly"), QStringLiteral("yes"));
        profile->setSafeOptions(options);
    }

    QTemporaryDir root;
    std::unique_ptr<ProfileStack> stack;
    Profile *profile = nullptr;
};

// The tab over the store's profile, on the screen.
struct ShownTab
{
    ShownTab()
    {
        tab.resize(820, 560);
        tab.setProfile(store.profile);
        tab.show();
        QCoreApplication::processEvents();
    }

    Store store;
    AdvancedEditingViewController tab;
};

// The editor's pane that the tab opens in: a window on the screen for the whole run, so that the figures hold the
// tab's own work and not the making of a window (which alone costs tens of milliseconds offscreen in a VM).
struct Pane
{
    Pane()
    {
        window.resize(820, 560);
        new QHBoxLayout(&window);
        window.show();
        QCoreApplication::processEvents();
    }
    // Puts `content` into the pane, lets it be laid out and painted, and draws the pane.
    void present(QWidget *content)
    {
        window.layout()->addWidget(content);
        content->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
    }

    QWidget window;
};

// Built, given the profile and shown in the pane: what opening the tab costs, its persistent choice editors
// included.
void BM_BuildAndShowAdvancedTab(benchmark::State &state)
{
    Store store;
    Pane pane;
    for (auto _ : state) {
        auto *tab = new AdvancedEditingViewController;
        tab->setProfile(store.profile);
        pane.present(tab);
        state.PauseTiming();
        delete tab;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAndShowAdvancedTab)->Unit(benchmark::kMillisecond);

// Selecting another option: the help page rendered through cmark and Qt's HTML import.
void BM_SelectOptionWithHelp(benchmark::State &state)
{
    ShownTab shown;
    AdvancedEditingViewController &tab = shown.tab;
    const QModelIndex rows[] = {tab.model().indexOfOption(QStringLiteral("ServerAliveInterval")),
                                tab.model().indexOfOption(QStringLiteral("ControlMaster"))};
    int next = 0;
    for (auto _ : state) {
        tab.treeView().selectionModel()->select(rows[next], QItemSelectionModel::ClearAndSelect
                                                                | QItemSelectionModel::Rows);
        next = 1 - next;
    }
}
BENCHMARK(BM_SelectOptionWithHelp)->Unit(benchmark::kMicrosecond);

// Clearing a value: the option leaves the profile and every row is read again.
void BM_RemoveOptionAndRefreshAllRows(benchmark::State &state)
{
    ShownTab shown;
    AdvancedEditingViewController &tab = shown.tab;
    const QModelIndex proxyJump
        = tab.model().indexOfOption(QStringLiteral("ProxyJump"), SSHOptionsModel::valueColumn);
    for (auto _ : state) {
        tab.commitText(proxyJump, QString());
        state.PauseTiming();
        tab.commitText(proxyJump, QStringLiteral("bastion.example.org"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveOptionAndRefreshAllRows)->Unit(benchmark::kMicrosecond);

// The same widgets without the tab (a tree over a standard model with as many rows and pop-ups, beside an empty
// text browser): what Qt alone costs on the machine of the run, to read the first figure against.
void BM_BuildAndShowPlainWidgets(benchmark::State &state)
{
    Pane pane;
    for (auto _ : state) {
        auto *splitter = new QSplitter;
        auto *tree = new QTreeView;
        auto *model = new QStandardItemModel(splitter);
        model->setColumnCount(2);
        int choices = 0;
        for (int g = 0; g < 9; ++g) {
            auto *group = new QStandardItem(QStringLiteral("Group %1").arg(g));
            for (int r = 0; r < 10; ++r)
                group->appendRow({new QStandardItem(QStringLiteral("Option %1").arg(r)), new QStandardItem});
            model->appendRow(group);
        }
        tree->setModel(model);
        tree->expandAll();
        for (int g = 0; g < 9; ++g) {
            for (int r = 0; r < 4 && choices < 34; ++r, ++choices)
                tree->setIndexWidget(model->index(r, 1, model->index(g, 0)), new QComboBox);
        }
        splitter->addWidget(tree);
        splitter->addWidget(new QTextBrowser);
        pane.present(splitter);
        state.PauseTiming();
        delete splitter;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAndShowPlainWidgets)->Unit(benchmark::kMillisecond);

} // namespace

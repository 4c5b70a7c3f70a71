// Goal: the tag pane filled with 500 tags (fetch, rows, the first selection and its actions, shown and painted)
// < 20 ms. The library holds 1,000 profiles with 2 of the 500 tags each, so Connect All has profiles to ask about.
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/TagListModel.h"
#include "TarnTunnel/mainwindow/TagListWidget.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "bench/support/LibraryStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

using namespace tarn;

namespace {

constexpr int kTags = 500;
constexpr int kProfiles = 1000;

struct TagLibrary : bench::BenchStore
{
    TagLibrary()
        : bench::BenchStore(QStringLiteral("tags.sqlite"))
    {
        ostore::Context &context = stack->viewContext();
        std::vector<Tag *> tags;
        for (int i = 0; i < kTags; ++i) {
            auto *tag = context.insert<Tag>();
            tag->setName(QStringLiteral("team %1 · zone %2").arg(i).arg(i % 7));
            tags.push_back(tag);
        }
        for (int i = 0; i < kProfiles; ++i) {
            auto *profile = context.insert<Profile>();
            profile->setName(QStringLiteral("Profile %1").arg(i));
            profile->setAddress(QStringLiteral("host%1.example.net").arg(i));
            profile->addTagsObject(tags[size_t(i % kTags)]);
            profile->addTagsObject(tags[size_t((i * 7 + 3) % kTags)]);
        }
        context.save();
        // No sessions: none can connect or disconnect, so each check of the actions asks every profile.
        sessions = std::make_unique<SessionContainer>(context, [](Profile &) { return nullptr; });
    }

    std::unique_ptr<SessionContainer> sessions;
    AppEvents events;
};

TagLibrary &tagLibrary()
{
    static TagLibrary shared;
    return shared;
}

void BM_TagPaneFilledWith500Tags(benchmark::State &state)
{
    TagLibrary &lib = tagLibrary();
    for (auto _ : state) {
        TagListWidget pane(*lib.stack, *lib.sessions, lib.events);
        pane.resize(220, 620);
        pane.show();
        QCoreApplication::processEvents();
        pane.view()->viewport()->repaint();
        benchmark::DoNotOptimize(pane.model()->rowCount());
    }
}
BENCHMARK(BM_TagPaneFilledWith500Tags)->Unit(benchmark::kMillisecond);

// The pane's rows alone: the fetch and the model, without a view.
void BM_TagRowsOf500Tags(benchmark::State &state)
{
    TagLibrary &lib = tagLibrary();
    for (auto _ : state) {
        TagListModel model(*lib.stack);
        model.fetch();
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_TagRowsOf500Tags)->Unit(benchmark::kMillisecond);

} // namespace

#pragma once

// The library of ProfileLibrary.h in a store of its own, under an application folder made for the run, and a session
// registry over it that makes no sessions: 10,000 of them hold more pipes than a process may open here. Without one
// a profile can neither connect nor disconnect, so every check of the connect actions scans the whole list: the
// slowest case.

#include "bench/support/ProfileLibrary.h"

#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QTemporaryDir>

#include <memory>

namespace tarn::bench {

// A store file of its own under an application folder made for the run: where every bench's library lives.
struct BenchStore
{
    explicit BenchStore(const QString &fileName = QStringLiteral("library.sqlite"))
    {
        Paths::setOverrideRoot(root.path());
        stack = std::make_unique<ProfileStack>(root.filePath(fileName));
    }

    QTemporaryDir root;
    std::unique_ptr<ProfileStack> stack;
};

struct LibraryStore : BenchStore
{
    // `tags` beyond the library's 20 are tags without profiles. A factory may give some profiles a session.
    LibraryStore(int profiles, int pinnedEvery, int tags = 20, SessionContainer::SessionFactory factory = {})
    {
        ostore::Context &context = stack->viewContext();
        fillProfileLibrary(context, profiles, pinnedEvery);
        for (int i = 20; i < tags; ++i)
            context.insert<Tag>()->setName(QStringLiteral("tag %1").arg(i));
        context.save();
        if (!factory)
            factory = [](Profile &) { return nullptr; };
        sessions = std::make_unique<SessionContainer>(context, std::move(factory), nullptr,
                                                      [](const QString &, const QUuid &, const QUuid &, const QString &) {});
    }

    std::unique_ptr<SessionContainer> sessions;
};

} // namespace tarn::bench

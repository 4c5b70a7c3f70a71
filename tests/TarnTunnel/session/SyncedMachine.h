#pragma once

// One machine of a folder sync in a test: its own profile store and its own synchronisation over the shared folder.

#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TestSupport.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <QUrl>

#include <memory>
#include <optional>

namespace tarn::test {

struct SyncedMachine
{
    SyncedMachine(ProfileStack &stack, const QString &folder)
        : sync([&stack] {
              return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(stack.store().path())}}, stack.storePtr()};
          }, std::make_shared<spdlog::logger>("test.sync", std::make_shared<spdlog::sinks::null_sink_mt>()))
    {
        sync.start(ServiceType::folder, QUrl::fromLocalFile(folder));
    }
    bool idle() { return waitUntil([&] { return sync.activeSyncCount() == 0; }); }
    // One synchronisation now, to its end; false when it failed or hung.
    bool syncNow()
    {
        std::optional<std::optional<QString>> result;
        sync.syncStore([&](const std::optional<QString> &error) { result = error; }, false);
        return waitUntil([&] { return result.has_value(); }) && !*result;
    }

    TarnSync sync;
};

} // namespace tarn::test

#pragma once

#include "Misc/Dispatch/MainQueue.h"
#include "ScriptedPrompter.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tarn::testing {

// Real preferences, a real app-group container and a real synchronisation over a profile store, all in a
// temporary folder, with the main queue on a virtual clock and every question answered by a script.
class PreferencesFixture : public ::testing::Test
{
protected:
    dispatch::ScopedVirtualClock clock; // before the synchronisation and the panes: they read it when made
    QTemporaryDir root;
    bool rooted = [this] {
        Paths::setOverrideRoot(root.path());
        return true;
    }();
    test::ScriptedPrompter prompter;
    TarnPreferences preferences;
    AppGroupContainer container;
    ProfileStack stack{root.filePath(QStringLiteral("TarnSSH.sqlite"))};
    std::unique_ptr<TarnSync> sync = std::make_unique<TarnSync>(
        [this] {
            return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(root.filePath(QStringLiteral("TarnSSH.sqlite")))}},
                                 stack.storePtr()};
        },
        std::make_shared<spdlog::logger>("io.tarnssh.sync.test", std::make_shared<spdlog::sinks::null_sink_mt>()));

    ~PreferencesFixture() override
    {
        sync.reset();
        Paths::setOverrideRoot({});
    }

    // A new folder below the temporary one.
    QString folder(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
};

} // namespace tarn::testing

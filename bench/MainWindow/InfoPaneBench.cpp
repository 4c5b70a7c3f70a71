// Goals: the connection log view opened on a full log (the handler's cap, 2^20 characters of ssh debug text) with
// its last line visible < 300 ms; a burst of 1,000 lines appended while it is open and following, to the last line
// shown < 150 ms; the information pane rebinding on a selection change < 10 ms.
// Opening on a full log (13,083 lines), 16 Dec 2026, beside the tree before, alternately at load 11-12: 735 and 916 ms
// before, 384 and 367 ms now. Nearly all of it is the layout of every line, which the scroll bar's range needs; the
// text's font now asks for no shaping (ssh writes plain text), which halved it.
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>

#include <memory>

using namespace tarn;

namespace {

// Two profiles with three forwardings (one disabled) and two tags each, their sessions idle.
struct InfoLibrary
{
    InfoLibrary()
    {
        Paths::setOverrideRoot(root.path());
        stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("info.sqlite")));
        ostore::Context &context = stack->viewContext();
        std::vector<Tag *> tags;
        for (const char *name : {"work", "staging"}) {
            tags.push_back(context.insert<Tag>());
            tags.back()->setName(QLatin1String(name));
        }
        for (int i = 0; i < 2; ++i) {
            auto *profile = context.insert<Profile>();
            profile->setName(QStringLiteral("Profile %1").arg(i));
            profile->setAddress(QStringLiteral("host%1.example.net").arg(i));
            profile->setUser(QStringLiteral("deploy"));
            for (Tag *tag : tags)
                profile->addTagsObject(tag);
            for (int f = 0; f < 3; ++f) {
                auto *forwarding = context.insert<Forwarding>();
                forwarding->setType(ForwardingType::local);
                forwarding->setBindPort(10000 + f);
                forwarding->setTargetAddress(QStringLiteral("localhost"));
                forwarding->setTargetPort(80 + f);
                forwarding->setPriority(qint16(f));
                forwarding->setEnabled(f != 2);
                forwarding->setProfile(profile);
            }
            uuids.append(profile->uuid());
        }
        context.save();
        sessions = std::make_unique<SessionContainer>(context);
    }

    QTemporaryDir root;
    std::unique_ptr<ProfileStack> stack;
    std::unique_ptr<SessionContainer> sessions;
    QList<QUuid> uuids;
};

InfoLibrary &infoLibrary()
{
    static InfoLibrary shared;
    return shared;
}

TunnelSession &sessionOfFirstProfile()
{
    InfoLibrary &lib = infoLibrary();
    return *lib.sessions->session(*Profile::withUUID(lib.uuids.first(), &lib.stack->viewContext()));
}

int appended = 0;

// Lines as ssh -vvv writes them, appended as the session's log handler does on the main thread.
void appendLines(TunnelSession &session, int count)
{
    for (int i = 0; i < count; ++i)
        session.textStorageLogHandler()->append(
            {QStringLiteral("debug3: receive packet: type 80, line %1 of the connection log of this tunnel").arg(++appended),
             spdlog::level::debug});
}

void fillToTheCap(TunnelSession &session)
{
    // One line at a time: the line after the one that passes the cap drops the older half.
    while (session.connectionLog()->characterCount() <= TextStorageLogHandler::storageLimit)
        appendLines(session, 1);
}

bool lastLineShown(ConnectionLogView &view)
{
    const QScrollBar *bar = view.verticalScrollBar();
    return bar->maximum() > 0 && bar->value() == bar->maximum();
}

void BM_LogViewOpensAtTheLastLineOfAFullLog(benchmark::State &state)
{
    TunnelSession &session = sessionOfFirstProfile();
    fillToTheCap(session);
    const ConnectionLog *log = session.connectionLog().get();
    for (auto _ : state) {
        // Every opening builds the view's document from the log and lays it out afresh.
        ConnectionLogView view;
        view.setSession(&session);
        view.resize(640, 360);
        view.show();
        if (!lastLineShown(view))
            state.SkipWithError("the last line is not shown");
    }
    state.counters["lines"] = double(log->lineCount());
    state.counters["characters"] = double(log->characterCount());
    state.counters["goal_ms"] = 300;
}
BENCHMARK(BM_LogViewOpensAtTheLastLineOfAFullLog)->Unit(benchmark::kMillisecond);

void BM_LogBurstOf1000LinesWhileFollowing(benchmark::State &state)
{
    TunnelSession &session = sessionOfFirstProfile();
    fillToTheCap(session);
    ConnectionLogView view;
    view.setSession(&session);
    view.resize(640, 360);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        appendLines(session, 1000);
        // The view settles on a later turn of the event loop.
        for (int turn = 0; turn < 3 && !lastLineShown(view); ++turn)
            QCoreApplication::processEvents();
        if (!lastLineShown(view))
            state.SkipWithError("the view stopped following");
    }
}
BENCHMARK(BM_LogBurstOf1000LinesWhileFollowing)->Unit(benchmark::kMillisecond);

void BM_InfoPaneRebindsOnASelectionChange(benchmark::State &state)
{
    InfoLibrary &lib = infoLibrary();
    AppEvents events;
    TunnelInfoWidget pane(*lib.stack, *lib.sessions, events);
    pane.resize(560, 620);
    pane.show();
    QCoreApplication::processEvents();
    int next = 0;
    for (auto _ : state) {
        next = 1 - next;
        emit events.selectedProfileChanged(lib.uuids[next]);
        if (pane.forwardingsTable()->height() != 2 * TunnelInfoWidget::forwardingRowHeight)
            state.SkipWithError("the pane did not show the profile");
    }
}
BENCHMARK(BM_InfoPaneRebindsOnASelectionChange)->Unit(benchmark::kMicrosecond);

} // namespace

// Posts to the main queue from a worker thread before, while and after the application object goes away, then from
// the main thread once it has gone. Every post after the end is dropped: the program exits 0. With the argument
// "late", nothing is posted before the application has gone. With "release", a worker thread lets go of the last hold
// of a main-thread object while the loop no longer runs: the application's end still deletes it, on the main thread
// (exit 0; 3 when it was left undeleted, 4 when deleted elsewhere).

#include "Misc/Dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace tarn::dispatch;

namespace {

std::atomic<int> released = 0; // 1 deleted on the main thread, 2 elsewhere

struct MainThreadObject
{
    ~MainThreadObject() { released = MainQueue::isCurrent() ? 1 : 2; }
};

} // namespace

int main(int argc, char **argv)
{
    const bool late = argc > 1 && std::strcmp(argv[1], "late") == 0;
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "release") == 0) {
        std::thread([object = MainQueue::makeShared<MainThreadObject>()]() mutable { object.reset(); }).join();
        app.reset();
        return released == 1 ? 0 : released == 0 ? 3 : 4;
    }
    std::atomic<bool> appGone = false;
    const auto postUntilWellAfterTheEnd = [&] {
        int postsAfterTheEnd = 0;
        while (postsAfterTheEnd < 100) {
            const bool gone = appGone;
            MainQueue::async([] {});
            MainQueue::sync([] {}); // waits for the main thread: to run it, or to drop it at its end
            postsAfterTheEnd += gone ? 1 : 0;
        }
    };
    std::thread worker;
    if (!late)
        worker = std::thread(postUntilWellAfterTheEnd);
    QTimer::singleShot(std::chrono::milliseconds(20), app.get(), [] { QCoreApplication::quit(); });
    app->exec();
    app.reset();
    appGone = true;
    if (late)
        worker = std::thread(postUntilWellAfterTheEnd);
    worker.join();

    MainQueue::async([] { std::abort(); });
    MainQueue::sync([] { std::abort(); });
    return MainQueue::after(std::chrono::milliseconds(1), nullptr, [] { std::abort(); }) == 0 ? 0 : 1;
}

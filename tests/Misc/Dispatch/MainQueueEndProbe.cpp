// Posts to the main queue from a worker thread before, while and after the application object goes away, then from
// the main thread once it has gone. Every post after the end is dropped: the program exits 0. With the argument
// "late", nothing is posted before the application has gone.

#include "Misc/Dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace tarn::dispatch;

int main(int argc, char **argv)
{
    const bool late = argc > 1 && std::strcmp(argv[1], "late") == 0;
    auto app = std::make_unique<QCoreApplication>(argc, argv);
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

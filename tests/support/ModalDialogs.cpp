#include "ModalDialogs.h"

#include "TestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tarn::test {

void whenModalShows(std::function<void(QDialog &dialog)> answer)
{
    const QPointer<QWidget> before = QApplication::activeModalWidget();
    // Looked for on each tick of the event loop rather than waited for in one call: the dialog may open from work
    // that the loop runs later (a question asked for a worker thread), inside whichever loop runs by then.
    // The application's child: a test that ends before its dialog showed leaves no timer behind.
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QObject::connect(poll, &QTimer::timeout, [poll, before, guard, answer = std::move(answer)] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        const bool shown = dialog && dialog != before && dialog->isVisible() && dialog->isActiveWindow();
        if (!shown && std::chrono::steady_clock::now() < guard)
            return;
        poll->stop();
        poll->deleteLater();
        if (!shown)
            return;
        const QPointer<QDialog> open(dialog);
        answer(*dialog);
        // A shortcut clicks its button with a short animation: the dialog may close a moment after the answer.
        waitUntil([&open] { return !open || !open->isVisible(); }, std::chrono::seconds(5));
        if (open && open->isVisible())
            open->done(QDialog::Rejected);
    });
    poll->start();
}

} // namespace tarn::test

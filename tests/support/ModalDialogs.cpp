#include "ModalDialogs.h"

#include "TestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace tarn::test {

void whenModalShows(std::function<void(QDialog &dialog)> answer)
{
    const QPointer<QWidget> before = QApplication::activeModalWidget();
    QTimer::singleShot(0, [before, answer = std::move(answer)] {
        QDialog *dialog = nullptr;
        waitUntil([&dialog, &before] {
            dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            return dialog && dialog != before && dialog->isVisible() && dialog->isActiveWindow();
        });
        if (!dialog || dialog == before)
            return;
        const QPointer<QDialog> open(dialog);
        answer(*dialog);
        // A shortcut clicks its button with a short animation: the dialog may close a moment after the answer.
        waitUntil([&open] { return !open || !open->isVisible(); }, std::chrono::seconds(5));
        if (open && open->isVisible())
            open->done(QDialog::Rejected);
    });
}

} // namespace tarn::test

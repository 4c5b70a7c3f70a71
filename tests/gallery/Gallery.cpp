#include "Gallery.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace tarn::gallery {

namespace {

// A hang guard for a dialog that never comes; never what the gallery measures.
constexpr auto dialogGuard = std::chrono::seconds(20);

// Lets layouts and deferred showing settle.
void settle()
{
    for (int i = 0; i < 5; ++i)
        test::processEvents();
}

} // namespace

QWidget &mainWindow()
{
    static QWidget *window = [] {
        auto *made = new QWidget;
        made->setWindowTitle(QGuiApplication::applicationDisplayName());
        made->resize(980, 620);
        made->show();
        return made;
    }();
    return *window;
}

QImage grabShown(QWidget &widget)
{
    widget.show();
    settle();
    return widget.grab().toImage();
}

QImage grabModal(const std::function<void()> &open, const std::function<void(QWidget &dialog)> &close)
{
    QImage picture;
    QWidget *const before = QApplication::activeModalWidget();
    QTimer::singleShot(0, [&picture, before, close] {
        QWidget *dialog = nullptr;
        test::waitUntil(
            [&dialog, before] {
                dialog = QApplication::activeModalWidget();
                return dialog && dialog != before && dialog->isVisible();
            },
            dialogGuard);
        if (!dialog || dialog == before)
            return;
        settle();
        picture = dialog->grab().toImage();
        const QPointer<QWidget> open(dialog);
        if (close)
            close(*dialog);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        test::waitUntil([&open] { return !open || !open->isVisible(); }, std::chrono::seconds(5));
        if (auto *stuck = qobject_cast<QDialog *>(open.data()); stuck && stuck->isVisible())
            stuck->done(QDialog::Rejected);
    });
    open();
    return picture;
}

} // namespace tarn::gallery

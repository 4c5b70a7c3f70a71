/*
 * Shows and draws widgets for the gallery's pictures. Both grab functions run settle's five rounds
 * of event processing before drawing, so layouts and deferred showing finish first. grabModal
 * registers its handler before calling open, because open waits until the dialog closes.
 */
#include "Gallery.h"

#include "ModalDialogs.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>

namespace tarn::gallery {

namespace {

// Lets layouts and deferred showing settle.
void settle()
{
    for (int i = 0; i < 5; ++i)
        test::processEvents();
}

} // namespace

QWidget &mainWindow()
{
    // Made on the first call and never deleted, so every caller gets the same shown window.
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

QImage grabModal(const std::function<void()> &open)
{
    QImage picture;
    test::whenModalShows([&picture](QDialog &dialog) {
        settle();
        picture = dialog.grab().toImage();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    open();
    return picture;
}

} // namespace tarn::gallery

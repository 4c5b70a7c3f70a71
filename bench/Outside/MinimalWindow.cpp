// The reference for the application's start: the least a Qt Widgets program shows that looks like it, a main
// window with a menu bar and a list, on the same platform and theme. Its start is what the toolkit costs.
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
    window.menuBar()->addMenu(QStringLiteral("Edit"));
    auto *list = new QListWidget(&window);
    for (int i = 0; i < 20; ++i)
        list->addItem(QStringLiteral("Item %1").arg(i));
    window.setCentralWidget(list);
    window.resize(1000, 640);
    window.show();
    return application.exec();
}

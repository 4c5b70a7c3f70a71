#include "TarnTunnel/mainwindow/MainWindowImages.h"

#include <QFile>
#include <QPixmap>

#include <cstdlib>

// The images are compiled into this static library: registering them by hand keeps the linker from dropping them.
static void registerImages()
{
    Q_INIT_RESOURCE(tarn_images);
}

namespace tarn {

namespace {

[[noreturn]] void stop(const QString &name, const char *why)
{
    qFatal("The image \"%s\" %s", qUtf8Printable(name), why);
    std::abort();
}

} // namespace

QIcon namedImage(const QString &name)
{
    static const bool registered = (registerImages(), true);
    (void)registered;
    const QString path = QStringLiteral(":/images/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path))
        stop(name, "is missing");
    QIcon icon(path);
    // Without Qt's SVG icon engine (Debian's libqt6svg6) the icon exists but draws nothing.
    if (icon.pixmap(16, 16).isNull())
        stop(name, "cannot be drawn: is Qt's SVG support (libqt6svg6) installed?");
    return icon;
}

const QIcon &sidebarTagImage()
{
    static const QIcon image = namedImage(QStringLiteral("SidebarTagIcon"));
    return image;
}

const QIcon &untaggedPlaceholderImage()
{
    static const QIcon image = namedImage(QStringLiteral("UntaggedPlaceholderIcon"));
    return image;
}

const QIcon &actionGearImage()
{
    static const QIcon image = namedImage(QStringLiteral("action-gear"));
    return image;
}

const QIcon &actionPinImage()
{
    static const QIcon image = namedImage(QStringLiteral("action-pin"));
    return image;
}

const QIcon &actionUnpinImage()
{
    static const QIcon image = namedImage(QStringLiteral("action-unpin"));
    return image;
}

const QIcon &actionTrashImage()
{
    static const QIcon image = namedImage(QStringLiteral("action-trash"));
    return image;
}

const QIcon &actionDuplicateImage()
{
    static const QIcon image = namedImage(QStringLiteral("action-duplicate"));
    return image;
}

} // namespace tarn

#include "TarnTunnel/mainwindow/MainWindowImages.h"

#include <QFile>
#include <QPixmap>

#include <cstdlib>
#include <map>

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

// Each image once, kept for the run (a map keeps its entries in place).
const QIcon &loaded(const QString &name)
{
    static std::map<QString, QIcon> images;
    auto found = images.find(name);
    if (found == images.end())
        found = images.emplace(name, namedImage(name)).first;
    return found->second;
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

const QIcon &sidebarTagImage() { return loaded(QStringLiteral("SidebarTagIcon")); }
const QIcon &untaggedPlaceholderImage() { return loaded(QStringLiteral("UntaggedPlaceholderIcon")); }

} // namespace tarn

#pragma once

#include <QIcon>
#include <QString>

namespace tarn {

// The named images of the main window and the status menu (the four status dots are in
// TarnTunnel/session/StatusImages.h). Each is loaded once, on first use, from the images built into the program;
// one that is missing or cannot be drawn stops the program with its name. Main thread only.

// The tag submenus of the status menu.
const QIcon &sidebarTagImage();
// The submenu of the profiles without a tag.
const QIcon &untaggedPlaceholderImage();

// The built-in image `name` (its file name without ".svg"), checked as above.
QIcon namedImage(const QString &name);

} // namespace tarn

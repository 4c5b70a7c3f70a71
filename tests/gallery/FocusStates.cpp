// Keyboard focus and state marks as they read on their ground, in the light palette and in two dark ones: the
// editor's Connection tab button, a selected profile row and the ssh_config manual link, each with the keyboard
// focus; and each state's mark on a row and on a selected row, at scale 1 and 2.

#include "Gallery.h"
#include "GalleryData.h"
#include "Palettes.h"
#include "TestSupport.h"
#include "states/ProfileListStates.h"

#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/StatusImages.h"
#include "TarnTunnel/shell/AdvancedPreferencesPane.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>

namespace tarn::gallery {

namespace {

enum class Focused { tabButton, listRow, manualLink };

// `target` given the keyboard focus as a key gives it (its window then shows focus frames), and `shown` drawn.
QImage withKeyboardFocus(QWidget &shown, QWidget &target)
{
    grabShown(shown);
    shown.window()->activateWindow();
    test::waitUntil([&shown] { return shown.window()->isActiveWindow(); }, std::chrono::seconds(5));
    target.setFocus(Qt::ShortcutFocusReason);
    return grabShown(shown);
}

QImage drawFocused(Focused focused)
{
    switch (focused) {
    case Focused::tabButton: {
        HostSettingsViewController editor(ProfileStack::shared(), SessionContainer::shared(), nullptr);
        editor.setup(HostSettingsViewController::Mode::editing, GalleryData::profile(u"Build server"_qs));
        editor.resize(900, 640);
        return withKeyboardFocus(editor, *editor.tabButton(HostSettingsViewController::connectionTab));
    }
    case Focused::listRow: {
        AppEvents events;
        const auto list = bothSectionsOneSelected({ProfileStack::shared(), SessionContainer::shared(), events},
                                                  u"Grafana"_qs);
        return list ? withKeyboardFocus(*list, *list->view()) : QImage();
    }
    case Focused::manualLink: {
        AdvancedPreferencesPane pane(TarnPreferences::shared());
        pane.resize(640, 200);
        auto *link = pane.findChild<QPushButton *>(u"sshConfigManual"_qs);
        return link ? withKeyboardFocus(pane, *link) : QImage();
    }
    }
    return {};
}

// One row per palette: the five marks on the row's ground, then on the selected row's, at 12 and at 24 pixels.
QImage statusMarks()
{
    const QIcon *marks[] = {&statusNoneImage(), &statusPartiallyAvailableImage(), &statusAvailableImage(),
                            &statusUnavailableImage(), &statusShortfallImage()};
    const std::vector<test::NamedPalette> palettes = test::lightAndDarkPalettes();
    constexpr int cell = 32;
    QImage sheet(QSize(4 * 5 * cell, int(palettes.size()) * cell), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        int x = 0;
        for (const int side : {12, 24}) {
            for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Highlight}) {
                const QRect band(x, int(p) * cell, 5 * cell, cell);
                painter.fillRect(band, palettes[p].palette.color(role));
                for (int m = 0; m < 5; ++m) {
                    const QRect at(band.left() + m * cell + (cell - side) / 2, band.top() + (cell - side) / 2, side,
                                   side);
                    marks[m]->paint(&painter, at);
                }
                x += 5 * cell;
            }
        }
    }
    painter.end();
    return sheet;
}

} // namespace

std::vector<State> focusStates()
{
    std::vector<State> states{{u"status-marks"_qs, [](GalleryData &) { return statusMarks(); }}};
    const std::pair<Focused, QString> scenes[] = {
        {Focused::tabButton, u"focus-editor-tab-button"_qs},
        {Focused::listRow, u"focus-list-selected-row"_qs},
        {Focused::manualLink, u"focus-preferences-manual-link"_qs},
    };
    const std::size_t palettes = test::lightAndDarkPalettes().size();
    for (std::size_t p = 0; p < palettes; ++p) {
        const QString appearance = p == 0 ? u"light"_qs : u"dark"_qs + QString::number(p);
        for (const auto &[focused, name] : scenes) {
            states.push_back({name + u'-' + appearance, [focused, p](GalleryData &) {
                                  const QPalette before = QApplication::palette();
                                  QApplication::setPalette(test::lightAndDarkPalettes()[p].palette);
                                  const QImage picture = drawFocused(focused);
                                  QApplication::setPalette(before);
                                  return picture;
                              }});
        }
    }
    return states;
}

} // namespace tarn::gallery

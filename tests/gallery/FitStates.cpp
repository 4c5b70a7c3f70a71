// The main window at its smallest size (640 x 420) and at its default size, in the light palette and in two dark
// ones: the information pane with the command shown, the editor's forwardings past the table's room with a marked
// five-digit port, a socket path being typed into a cell, and the Advanced tab's outline.

#include "Gallery.h"
#include "GalleryData.h"
#include "Palettes.h"

#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace tarn::gallery {

namespace {

// The four pictures drawn for each size and palette; only info leaves the profile editor closed.
enum class Scene { info, forwardings, socketTyping, advanced };

// Builds a main window on the shared profile stack and session container, at `size`. When
// GalleryData has a profile of that name it is selected; otherwise the window shows whatever the
// list selects by itself. The caller owns the window, so it is destroyed when the returned pointer
// goes.
std::unique_ptr<MainWindow> windowOn(const QString &profile, QSize size)
{
    auto window = std::make_unique<MainWindow>(ProfileStack::shared(), SessionContainer::shared());
    window->resize(size);
    window->show();
    if (Profile *selected = GalleryData::profile(profile))
        window->manageProfiles()->profileList()->restoreSelection({selected->uuid()}, 0);
    return window;
}

// Returns a null image when the Build server profile or the host settings editor is missing. The
// three editor scenes all open Build server in the editor, then change only what their case sets,
// and cancel the editor once the picture is taken.
QImage drawScene(Scene scene, QSize size)
{
    if (scene == Scene::info) {
        auto window = windowOn(GalleryData::liveProfileName(), size);
        // Expands the command disclosure so the picture includes the command.
        window->manageProfiles()->infoPane()->commandDisclosure()->setExpanded(true);
        return grabShown(*window);
    }
    const QString name = u"Build server"_qs;
    auto window = windowOn(name, size);
    ManageProfilesWidget &manage = *window->manageProfiles();
    Profile *edited = GalleryData::profile(name);
    if (!edited)
        return {};
    manage.editProfile(*edited);
    HostSettingsViewController *editor = window->hostSettingsEditor();
    if (!editor)
        return {};
    GeneralEditingViewController &general = *editor->generalEditingViewController();
    ForwardingTableView &table = *general.table();
    ForwardingTableModel &model = *general.forwardingModel();
    switch (scene) {
    case Scene::forwardings:
        // Adds forwardings until the model holds 14 rows. The first row then gets bind port 65536,
        // one above the highest TCP port (65535), so validateInput(false) has an invalid entry to
        // mark.
        while (model.rowCount() < 14)
            general.newForwarding();
        if (Forwarding *first = model.forwardingAt(0))
            first->setBindPort(65536);
        general.validateInput(false);
        break;
    case Scene::socketTyping: {
        // Draws once first so the window is shown and laid out before the cell editor opens. The
        // typing is skipped when the cell's widget is not a QLineEdit.
        grabShown(*window);
        const QModelIndex bind = model.index(0, ForwardingTableModel::bindAddressColumn);
        table.setCurrentIndex(bind);
        table.edit(bind);
        if (auto *edit = qobject_cast<QLineEdit *>(table.indexWidget(bind))) {
            edit->selectAll();
            QTest::keyClicks(edit, u"/run/user/1000/db.sock"_qs);
        }
        break;
    }
    case Scene::advanced:
        editor->selectConfigTab(HostSettingsViewController::advancedTab);
        break;
    case Scene::info:
        break;
    }
    const QImage picture = grabShown(*window);
    editor->cancelHost();
    return picture;
}

} // namespace

std::vector<State> fitStates()
{
    const std::pair<Scene, QString> scenes[] = {
        {Scene::info, u"info"_qs},
        {Scene::forwardings, u"editor-forwardings"_qs},
        {Scene::socketTyping, u"editor-socket-typing"_qs},
        {Scene::advanced, u"editor-advanced"_qs},
    };
    const std::pair<QSize, QString> sizes[] = {{QSize(640, 420), u"640x420"_qs}, {QSize(1000, 640), u"default"_qs}};
    std::vector<State> states;
    const std::vector<test::NamedPalette> palettes = test::lightAndDarkPalettes();
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        // Palette 0 is named light, and each later one dark plus its index, e.g. dark1 and dark2.
        const QString appearance = p == 0 ? u"light"_qs : u"dark"_qs + QString::number(p);
        for (const auto &[scene, sceneName] : scenes) {
            for (const auto &[size, sizeName] : sizes) {
                // Names join scene, size and appearance, e.g.
                // fit-editor-forwardings-default-dark1, which makes 4 scenes x 2 sizes = 8 states
                // per palette.
                states.push_back({u"fit-"_qs + sceneName + u'-' + sizeName + u'-' + appearance,
                                  [scene, size, p](GalleryData &) {
                                      // The palette is set only while this state draws and is
                                      // restored afterwards, so later states start from the
                                      // application's palette. The lambda keeps the index p and
                                      // looks the palette up again when it runs.
                                      const QPalette before = QApplication::palette();
                                      QApplication::setPalette(test::lightAndDarkPalettes()[p].palette);
                                      const QImage picture = drawScene(scene, size);
                                      QApplication::setPalette(before);
                                      return picture;
                                  }});
            }
        }
    }
    return states;
}

} // namespace tarn::gallery

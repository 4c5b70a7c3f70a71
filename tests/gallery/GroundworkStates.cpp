// The window groundwork's states: the named images, the questions of the profile list and the tag pane through the real prompter,
// the import's duplicate question through a real import, and the askpass dialogs as ssh's prompts bring them.

#include "Gallery.h"
#include "GalleryData.h"

#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/mainwindow/MainWindowImages.h"
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/AskDialog.h"
#include "TarnTunnel/session/AskInput.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/BackupRuns.h"

#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>

namespace tarn::gallery {

namespace {

QImage question(const Alert &alert)
{
    return grabModal([&alert] { prompter()->ask(alert, &mainWindow()); });
}

// The dialog that `prompt` brings up for a run of `tunnel` to user@host:port, drawn, then taken off the screen.
QImage askpass(const QString &tunnel, const QString &user, const QString &host, int port, const QString &prompt,
               bool echo)
{
    AskInput input(tunnel);
    input.setConnectInfo(host, port, user);
    // Past the first attempt, so that a dialog comes even for what the keyring may hold.
    input.setAttempt(2);
    input.answerPrompt(prompt, echo, QByteArray(), [](std::optional<QByteArray>, bool) {});
    test::waitUntil([&input] { return input.openDialog() && input.openDialog()->isVisible(); },
                    std::chrono::seconds(20));
    AskDialog *dialog = input.openDialog();
    if (!dialog)
        return {};
    const QImage picture = grabShown(*dialog);
    input.cancelPendingPrompt();
    return picture;
}

// The named images at menu and row-action size and doubled, on the light window colour and on a dark one.
QImage namedImages()
{
    const std::pair<const char *, const QIcon &(*)()> images[] = {
        {"SidebarTagIcon", sidebarTagImage},
        {"UntaggedPlaceholderIcon", untaggedPlaceholderImage},
    };
    QWidget sheet;
    auto *grid = new QGridLayout(&sheet);
    const QColor backgrounds[] = {sheet.palette().color(QPalette::Window), QColor(0x2b, 0x2b, 0x2b)};
    for (int column = 0; column < 2; ++column) {
        auto *pane = new QWidget(&sheet);
        pane->setAutoFillBackground(true);
        QPalette palette = pane->palette();
        palette.setColor(QPalette::Window, backgrounds[column]);
        palette.setColor(QPalette::WindowText, column == 0 ? QColor(Qt::black) : QColor(0xdd, 0xdd, 0xdd));
        pane->setPalette(palette);
        auto *rows = new QGridLayout(pane);
        int row = 0;
        for (const auto &[name, image] : images) {
            for (const int size : {16, 32}) {
                auto *icon = new QLabel(pane);
                icon->setPixmap(image().pixmap(size, size));
                rows->addWidget(icon, row, size == 16 ? 0 : 1, Qt::AlignCenter);
            }
            rows->addWidget(new QLabel(QString::fromLatin1(name), pane), row, 2);
            ++row;
        }
        grid->addWidget(pane, 0, column);
    }
    return grabShown(sheet);
}

} // namespace

std::vector<State> groundworkStates()
{
    return {
        {u"images"_qs, [](GalleryData &) { return namedImages(); }},
        {u"alert-delete-profile"_qs,
         [](GalleryData &) { return question(deleteProfilesQuestion(1, u"Staging database"_qs)); }},
        {u"alert-delete-profiles"_qs, [](GalleryData &) { return question(deleteProfilesQuestion(3, std::nullopt)); }},
        {u"alert-delete-tag"_qs, [](GalleryData &) { return question(deleteTagQuestion(u"staging"_qs)); }},
        {u"alert-name-conflict"_qs,
         [](GalleryData &) { return question(nameRefusedNotice(localized("profile.name.conflict.alert.message"))); }},
        {u"import-question"_qs,
         [](GalleryData &) {
             // A backup that holds a profile the store has already: the import asks, Escape skips it.
             const QJsonArray entries{exportJSON(*GalleryData::profile(u"Staging database"_qs))};
             ImportingAlertDialog::install(&mainWindow());
             const QImage picture = grabModal(
                 [&entries] { test::importEntries(ProfileStack::shared().viewContext(), entries); });
             setImportingAlertFactory({});
             return picture;
         }},
        {u"askpass-passphrase"_qs,
         [](GalleryData &) {
             return askpass(u"Staging database"_qs, u"deploy"_qs, u"db.staging.example.com"_qs, 2222,
                            u"Enter passphrase for key '/home/ana/.ssh/id_ed25519': "_qs, false);
         }},
        {u"askpass-host-key"_qs,
         [](GalleryData &data) {
             const QString prompt = u"The authenticity of host 'fd00::12 (fd00::12)' can't be established.\n"_qs
                                    + u"ED25519 key fingerprint is "_qs + data.server().hostKeyFingerprint()
                                    + u".\nThis key is not known by any other names.\n"_qs
                                    + u"Are you sure you want to continue connecting (yes/no/[fingerprint])? "_qs;
             return askpass(u"Lab router"_qs, u"admin"_qs, u"fd00::12"_qs, 22, prompt, true);
         }},
        {u"askpass-keyboard-interactive"_qs,
         [](GalleryData &) {
             return askpass(u"Build server"_qs, u"ana"_qs, u"build01.corp.example.com"_qs, 22,
                            u"Answer ana@build01.corp.example.com's question - Verification code: "_qs, false);
         }},
    };
}

} // namespace tarn::gallery

#include "EditorStates.h"

#include "Platform/ObjectStore/Context.h"
#include "TarnTunnel/editor/ConnectionEditingViewController.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>

namespace tarn::gallery {

namespace {

struct Row
{
    ForwardingType type;
    bool enabled;
    const char *bindAddress;
    qint32 bindPort;
    const char *targetAddress;
    qint32 targetPort;
    const char *note;
};

Profile *makeProfile(ostore::Context &context, const QString &address, const std::vector<Row> &rows)
{
    auto *profile = context.insert<Profile>();
    profile->setName(QStringLiteral("Staging database"));
    profile->setAddress(address);
    profile->setPort(22);
    profile->setUser(QStringLiteral("deploy"));
    qint16 priority = 0;
    for (const Row &row : rows) {
        auto *forwarding = context.insert<Forwarding>();
        forwarding->setType(row.type);
        forwarding->setEnabled(row.enabled);
        forwarding->setBindAddress(QString::fromUtf8(row.bindAddress));
        forwarding->setBindPort(row.bindPort);
        forwarding->setTargetAddress(QString::fromUtf8(row.targetAddress));
        forwarding->setTargetPort(row.targetPort);
        forwarding->setNote(QString::fromUtf8(row.note));
        forwarding->setPriority(priority++);
        forwarding->setProfile(profile);
    }
    context.processPendingChanges();
    return profile;
}

const std::vector<Row> &fiveRows()
{
    static const std::vector<Row> rows = {
        {ForwardingType::local, true, "127.0.0.1", 5432, "db.internal", 5432, "Postgres"},
        {ForwardingType::remote, true, "", 8080, "localhost", 3000, "Preview for the team"},
        {ForwardingType::dynamic, true, "", 1080, "", 0, "SOCKS proxy"},
        {ForwardingType::local, true, "~/run/redis.sock", 0, "cache.internal", 6379, "Redis over a socket"},
        {ForwardingType::local, false, "", 9200, "search.internal", 9200, "Search (off)"},
    };
    return rows;
}

EditorState generalTabOf(ProfileStack &stack, const QString &address, const std::vector<Row> &rows, QSize size)
{
    EditorState state;
    state.context = stack.newContext();
    auto tab = std::make_unique<GeneralEditingViewController>();
    tab->resize(size);
    tab->configure(makeProfile(*state.context, address, rows), *state.context);
    tab->show();
    QApplication::processEvents();
    state.widget = std::move(tab);
    return state;
}

} // namespace

EditorState generalTab(ProfileStack &stack)
{
    EditorState state = generalTabOf(stack, QStringLiteral("bastion.example.org"), fiveRows(), {860, 480});
    // The tunnel options as a user sets them: told of every drop, a few retries.
    auto *tab = static_cast<GeneralEditingViewController *>(state.widget.get());
    Profile *profile = tab->profile();
    profile->setUserNotification(true);
    profile->setRetryAttempts(20);
    tab->configure(profile, *state.context);
    QApplication::processEvents();
    return state;
}

EditorState generalTabAfterFailedValidation(ProfileStack &stack)
{
    std::vector<Row> rows = fiveRows();
    rows[1].bindPort = 0;
    rows[1].type = ForwardingType::local;
    EditorState state = generalTabOf(stack, QString(), rows, {860, 480});
    static_cast<GeneralEditingViewController *>(state.widget.get())->validateInput(true);
    QApplication::processEvents();
    return state;
}

EditorState generalTabOfNewProfile(ProfileStack &stack)
{
    return generalTabOf(stack, QString(), {{ForwardingType::local, true, "", 0, "", 0, ""}}, {860, 400});
}

EditorState forwardingTableRevealingRow(ProfileStack &stack)
{
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back({ForwardingType::local, true, "", 8000 + i, "service.internal", 80, "Web"});
    rows[9].bindPort = 0;
    rows[9].note = "Needs a port";
    EditorState state = generalTabOf(stack, QStringLiteral("bastion.example.org"), rows, {860, 320});
    auto *tab = static_cast<GeneralEditingViewController *>(state.widget.get());
    tab->validateInput(true);
    QApplication::processEvents();
    return state;
}

Alert controlMasterQuestionState()
{
    return controlMasterQuestion();
}

EditorState connectionTab(ProfileStack &stack, AppGroupContainer &container)
{
    if (container.privateKeys().size() < 3) {
        const QString folder = container.privateKeyURL().toLocalFile();
        for (const char *name : {"id_ed25519", "id_ed25519_deploy", "id_rsa_legacy"}) {
            QFile file(QDir(folder).filePath(QLatin1String(name)));
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                file.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        container.reloadIdentities();
    }
    EditorState state;
    state.context = stack.newContext();
    Profile *profile = makeProfile(*state.context, QStringLiteral("bastion.example.org"), {});
    profile->setAddressFamilyType(AddressFamilyType::inet6);
    profile->setPrivateKeyName(
        container.privateKeys().value(1).value(QLatin1String(AppGroupContainer::nameKey)).toString());
    auto tab = std::make_unique<ConnectionEditingViewController>(nullptr, &container);
    tab->setProfile(profile);
    tab->resize(520, 180);
    tab->show();
    QApplication::processEvents();
    state.widget = std::move(tab);
    return state;
}

EditorState readOnlyForwardingRows(ProfileStack &stack)
{
    EditorState state;
    state.context = stack.newContext();
    Profile *profile = makeProfile(*state.context, QStringLiteral("bastion.example.org"), fiveRows());
    auto view = std::make_unique<ForwardingTableView>();
    auto *model = new ForwardingTableModel(view.get());
    model->setEditable(false);
    model->setProfile(profile, state.context.get(), true);
    view->setForwardingModel(model);
    view->resize(720, view->fittingHeight());
    view->show();
    QApplication::processEvents();
    state.widget = std::move(view);
    return state;
}

} // namespace tarn::gallery

/*
 * Builds the connection tab and keeps its widgets in step with the profile. refresh reads the
 * address family into the radios, then has rebuild refill each identity pop-up from the container:
 * a "none" entry, one entry per identity, a separator and an import entry. A user's choice goes
 * through choose, which acts on the entry's role, writes the profile and rebuilds the pop-up. A
 * change to the container's key or certificate list rebuilds only that pop-up. Without a profile
 * the tab is disabled and writes nothing.
 */
#include "TarnTunnel/editor/ConnectionEditingViewController.h"

#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>

namespace tarn {

namespace {

using Kind = AppGroupContainer::IdentityKind;

// What an entry of the identity pop-ups does, besides naming an identity.
enum class Entry { none = 1, identity, select };
// Kept apart from Qt::UserRole, which holds an identity's name. Entry starts at 1, so an item
// without this role (the separator reads as 0) matches no case in choose.
constexpr int entryRole = Qt::UserRole + 1;

} // namespace

ConnectionEditingViewController::ConnectionEditingViewController(QWidget *parent, AppGroupContainer *container)
    : QWidget(parent)
    , m_container(container ? *container : AppGroupContainer::shared())
{
    setObjectName(QStringLiteral("connectionTab"));
    auto *form = new QFormLayout(this);
    auto *radios = new QHBoxLayout;
    m_family = new QButtonGroup(this);
    m_ipv4 = new QRadioButton(localized("profile.editor.family.ipv4"), this);
    m_ipv4->setObjectName(QStringLiteral("familyIPv4Radio"));
    m_ipv6 = new QRadioButton(localized("profile.editor.family.ipv6"), this);
    m_ipv6->setObjectName(QStringLiteral("familyIPv6Radio"));
    m_any = new QRadioButton(localized("profile.editor.family.any"), this);
    m_any->setObjectName(QStringLiteral("familyAnyRadio"));
    // The button ids are the AddressFamilyType values: idClicked's id converts straight back, and
    // refresh finds the radio by int(family).
    m_family->addButton(m_ipv4, int(AddressFamilyType::inet));
    m_family->addButton(m_ipv6, int(AddressFamilyType::inet6));
    m_family->addButton(m_any, int(AddressFamilyType::any));
    radios->addWidget(m_ipv4);
    radios->addWidget(m_ipv6);
    radios->addWidget(m_any);
    radios->addStretch(1);
    form->addRow(localized("profile.editor.address-family"), radios);

    m_privateKeys = new QComboBox(this);
    m_privateKeys->setObjectName(QStringLiteral("privateKeyPopUp"));
    m_certificates = new QComboBox(this);
    m_certificates->setObjectName(QStringLiteral("certificatePopUp"));
    form->addRow(localized("identity.type.private-key"), m_privateKeys);
    form->addRow(localized("identity.type.certificate"), m_certificates);

    connect(m_family, &QButtonGroup::idClicked, this, [this](int id) {
        // "Any" is written as "any", never by removing the option.
        if (m_profile)
            m_profile->setAddressFamilyType(AddressFamilyType(id));
    });
    // activated fires only for a user's choice, not when rebuild sets the index, so refilling
    // never writes the profile.
    connect(m_privateKeys, &QComboBox::activated, this, [this](int index) { choose(Kind::privateKey, index); });
    connect(m_certificates, &QComboBox::activated, this, [this](int index) { choose(Kind::certificate, index); });
    connect(&m_container, &AppGroupContainer::privateKeysChanged, this, [this] { rebuild(Kind::privateKey); });
    connect(&m_container, &AppGroupContainer::certificatesChanged, this, [this] { rebuild(Kind::certificate); });
    // No profile yet: "any" is checked, both pop-ups select "none", and the tab is disabled.
    refresh();
}

void ConnectionEditingViewController::setProfile(Profile *profile)
{
    m_profile = profile;
    refresh();
}

void ConnectionEditingViewController::showEvent(QShowEvent *event)
{
    refresh();
    QWidget::showEvent(event);
}

void ConnectionEditingViewController::refresh()
{
    // With no profile the radios show "any". A family with no radio checks nothing new, so the
    // previous radio stays checked.
    const AddressFamilyType family = m_profile ? m_profile->addressFamilyType() : AddressFamilyType::any;
    if (QAbstractButton *radio = m_family->button(int(family)))
        radio->setChecked(true);
    rebuild(Kind::privateKey);
    rebuild(Kind::certificate);
    setEnabled(m_profile != nullptr);
}

QComboBox *ConnectionEditingViewController::popUp(Kind kind) const
{
    return kind == Kind::privateKey ? m_privateKeys : m_certificates;
}

QString ConnectionEditingViewController::selectedName(Kind kind) const
{
    if (!m_profile)
        return {};
    return kind == Kind::privateKey ? m_profile->privateKeyName() : m_profile->certificateName();
}

void ConnectionEditingViewController::setSelectedName(Kind kind, const QString &name)
{
    if (!m_profile)
        return;
    if (kind == Kind::privateKey)
        m_profile->setPrivateKeyName(name);
    else
        m_profile->setCertificateName(name);
}

void ConnectionEditingViewController::rebuild(Kind kind)
{
    QComboBox *box = popUp(kind);
    // Clearing and refilling would otherwise emit index changes for every intermediate state.
    const QSignalBlocker blocker(box);
    box->clear();
    box->addItem(localized("profile.editor.identity.none"));
    box->setItemData(0, int(Entry::none), entryRole);
    const QString selected = selectedName(kind);
    // An empty name selects "none" (index 0). A stored name stays at -1 until an identity's name
    // equals it, e.g. "work" among "home" and "work" selects index 2.
    int selectedIndex = selected.isEmpty() ? 0 : -1;
    const auto identities = kind == Kind::privateKey ? m_container.privateKeys() : m_container.certificates();
    for (const auto &identity : identities) {
        const QString name = identity.value(QLatin1String(AppGroupContainer::nameKey)).toString();
        // Text and Qt::UserRole data are both the name; choose writes the data.
        box->addItem(name, name);
        box->setItemData(box->count() - 1, int(Entry::identity), entryRole);
        if (!selected.isEmpty() && name == selected)
            selectedIndex = box->count() - 1;
    }
    // Appending at count() keeps the separator between the identities and the import entry.
    box->insertSeparator(box->count());
    box->addItem(localized("profile.editor.identity.select"));
    box->setItemData(box->count() - 1, int(Entry::select), entryRole);
    // A stored name that no file matches selects nothing (and writes nothing).
    box->setCurrentIndex(selectedIndex);
}

void ConnectionEditingViewController::choose(Kind kind, int index)
{
    QComboBox *box = popUp(kind);
    // Nothing to write: rebuilding puts the pop-up back to what the profile holds.
    if (!m_profile || index < 0) {
        rebuild(kind);
        return;
    }
    switch (Entry(box->itemData(index, entryRole).toInt())) {
    case Entry::none:
        setSelectedName(kind, QString());
        break;
    case Entry::identity:
        setSelectedName(kind, box->itemData(index).toString());
        break;
    case Entry::select: {
        QString error;
        // The import dialog is parented to the tab's window. On failure `error` is filled, and the
        // profile is left as it was.
        const auto imported = m_container.importIdentities(kind, window(), &error);
        if (!error.isEmpty()) {
            // The container does not list the copies made before the failure by itself; the profile keeps its
            // identity.
            m_container.reloadIdentities();
            prompter()->ask(notice(Alert::Style::critical, error, QString(), localized("common.action.ok")), window());
        } else if (!imported.isEmpty()) {
            // After importing several identities, the last one becomes the profile's.
            setSelectedName(kind, imported.last().value(QLatin1String(AppGroupContainer::nameKey)).toString());
        }
        break;
    }
    }
    // Every path ends here, so the pop-up never stays on the import entry and a name no file
    // matches leaves nothing selected.
    rebuild(kind);
}

} // namespace tarn

#pragma once

#include "TarnTunnel/model/AppGroupContainer.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QRadioButton;

namespace tarn {

class Profile;

// The editor's connection tab: the address family ssh uses and the profile's private key and certificate, chosen
// among the identities of the application's container or imported into it. Edits go straight into the profile;
// the tab reads the profile again each time it is shown (another tab may have changed the family).
class ConnectionEditingViewController : public QWidget
{
    Q_OBJECT

public:
    // Lists the identities of `container` (the shared one when none is given), which must outlive the tab.
    explicit ConnectionEditingViewController(QWidget *parent = nullptr, AppGroupContainer *container = nullptr);

    void setProfile(Profile *profile);
    Profile *profile() const { return m_profile; }

    // Reads the profile into the radios and pop-ups again.
    void refresh();

    QRadioButton *ipv4Radio() const { return m_ipv4; }
    QRadioButton *ipv6Radio() const { return m_ipv6; }
    QRadioButton *anyRadio() const { return m_any; }
    QComboBox *privateKeyPopUp() const { return m_privateKeys; }
    QComboBox *certificatePopUp() const { return m_certificates; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild(AppGroupContainer::IdentityKind kind);
    void choose(AppGroupContainer::IdentityKind kind, int index);
    QComboBox *popUp(AppGroupContainer::IdentityKind kind) const;
    QString selectedName(AppGroupContainer::IdentityKind kind) const;
    void setSelectedName(AppGroupContainer::IdentityKind kind, const QString &name);

    AppGroupContainer &m_container;
    Profile *m_profile = nullptr;
    QButtonGroup *m_family = nullptr;
    QRadioButton *m_ipv4 = nullptr;
    QRadioButton *m_ipv6 = nullptr;
    QRadioButton *m_any = nullptr;
    QComboBox *m_privateKeys = nullptr;
    QComboBox *m_certificates = nullptr;
};

} // namespace tarn

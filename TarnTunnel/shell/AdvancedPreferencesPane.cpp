#include "TarnTunnel/shell/AdvancedPreferencesPane.h"

#include "Misc/ShellString.h"
#include "MiscWidgets/Alerts.h"
#include "MiscWidgets/Contrast.h"
#include "MiscWidgets/ReadableFrames.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/HelpLinks.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QEvent>
#include <QPushButton>

namespace tarn {

AdvancedPreferencesPane::AdvancedPreferencesPane(TarnPreferences &preferences, QWidget *parent)
    : QWidget(parent),
      m_preferences(preferences),
      m_authAgentSock(new QLineEdit(this)),
      m_configPath(new QLineEdit(this)),
      m_choose(new QPushButton(localized("preferences.advanced.choose"), this)),
      m_manual(new FocusFramedButton(localized("preferences.advanced.config-manual"), this))
{
    setObjectName(QStringLiteral("advancedPreferences"));
    m_authAgentSock->setObjectName(QStringLiteral("authAgentSock"));
    m_configPath->setObjectName(QStringLiteral("configPath"));
    m_choose->setObjectName(QStringLiteral("chooseConfigFile"));
    m_manual->setObjectName(QStringLiteral("sshConfigManual"));
    m_manual->setFlat(true);
    m_manual->setCursor(Qt::PointingHandCursor);
    colourManualLink();

    // What applies when a field is empty: the session's agent (none when it has none) and the user's own file.
    m_authAgentSock->setPlaceholderText(m_preferences.defaultSystemAuthSockPath());
    m_configPath->setPlaceholderText(QStringLiteral("~/.ssh/config"));
    m_authAgentSock->setMinimumWidth(320);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(localized("preferences.advanced.agent-socket.label"), this), 0, 0);
    grid->addWidget(m_authAgentSock, 0, 1, 1, 2);
    grid->addWidget(new QLabel(localized("preferences.advanced.config-file.label"), this), 1, 0);
    grid->addWidget(m_configPath, 1, 1);
    grid->addWidget(m_choose, 1, 2);
    auto *manualRow = new QHBoxLayout;
    manualRow->addStretch(1);
    manualRow->addWidget(m_manual);
    grid->addLayout(manualRow, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);

    // Leaving a field unchanged writes nothing: every session rebuilds its settings when a path changes.
    connect(m_authAgentSock, &QLineEdit::editingFinished, this, [this] {
        if (m_authAgentSock->text() != m_preferences.customAuthAgentUnixSock())
            m_preferences.setCustomAuthAgentUnixSock(m_authAgentSock->text());
    });
    connect(m_configPath, &QLineEdit::editingFinished, this, [this] {
        if (m_configPath->text() != m_preferences.customConfigFilePath())
            m_preferences.setCustomConfigFilePath(m_configPath->text());
    });
    connect(m_choose, &QPushButton::clicked, this, &AdvancedPreferencesPane::openConfigFileSelectionPanel);
    connect(m_manual, &QPushButton::clicked, this, &AdvancedPreferencesPane::openSSHConfigManpage);
    connect(&m_preferences, &TarnPreferences::customAuthAgentUnixSockChanged, this,
            &AdvancedPreferencesPane::showStoredValues);
    connect(&m_preferences, &TarnPreferences::customConfigFilePathChanged, this,
            &AdvancedPreferencesPane::showStoredValues);
    showStoredValues();
}

void AdvancedPreferencesPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        colourManualLink();
}

// The link's colour, or the nearest to it that reads as text on the window: dark palettes may keep a dark link blue.
void AdvancedPreferencesPane::colourManualLink()
{
    QPalette linkColours = m_manual->palette();
    linkColours.setColor(QPalette::ButtonText,
                         readableColor(palette().color(QPalette::Link), palette().color(QPalette::Window), textContrast));
    m_manual->setPalette(linkColours);
}

AdvancedPreferencesPane::~AdvancedPreferencesPane()
{
    // The fields go after this body, and the edit a field reports as it goes must not reach a pane that is no longer
    // one.
    disconnect(m_authAgentSock, nullptr, this, nullptr);
    disconnect(m_configPath, nullptr, this, nullptr);
}

void AdvancedPreferencesPane::showStoredValues()
{
    // Only a changed text is set again, so the cursor of a field being edited stays where it is.
    const QString sock = m_preferences.customAuthAgentUnixSock();
    if (m_authAgentSock->text() != sock)
        m_authAgentSock->setText(sock);
    const QString config = m_preferences.customConfigFilePath();
    if (m_configPath->text() != config)
        m_configPath->setText(config);
}

void AdvancedPreferencesPane::openConfigFileSelectionPanel()
{
    m_configPath->setFocus(Qt::OtherFocusReason);
    m_configPath->selectAll();
    QFileDialog panel(window());
    panel.setObjectName(QStringLiteral("configFilePanel"));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setLabelText(QFileDialog::Accept, localized("common.action.select"));
    // ssh files live in hidden folders; Qt's own panel shows hidden files, a portal's may not.
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    if (const QString current = m_preferences.customConfigFilePath(); current.isEmpty()) {
        // A panel given a folder that does not exist would fall back to the working folder: home is nearer.
        const QString sshFolder = tildeExpanded(QStringLiteral("~/.ssh"));
        panel.setDirectory(QFileInfo(sshFolder).isDir() ? sshFolder : tildeExpanded(QStringLiteral("~")));
    } else {
        // The file set now, shown in its folder (left alone, the panel would open wherever it was last).
        panel.setDirectory(QFileInfo(current).absolutePath());
        panel.selectFile(current);
    }
    if (runModalSheet(panel, this) != QDialog::Accepted)
        return;
    const QStringList chosen = panel.selectedFiles();
    m_preferences.setCustomConfigFilePath(chosen.isEmpty() ? QString() : chosen.constFirst());
}

void AdvancedPreferencesPane::openSSHConfigManpage()
{
    openLink(manualPagesBaseURL().resolved(QUrl(QStringLiteral("ssh_config.5"))));
}

} // namespace tarn

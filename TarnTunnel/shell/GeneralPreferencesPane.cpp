/*
 * Builds the general preferences tab as three radios in one button group and keeps them mirroring
 * the stored icon mode. A click reaches selectIconMode, which turns the radio's object name into a
 * mode, writes it only when it differs, then re-checks from the stored value. checkCurrentMode
 * also runs at construction, on every show and on each appIconModeChanged, so the preferences, not
 * the last click, decide which radio is checked.
 */
#include "TarnTunnel/shell/GeneralPreferencesPane.h"

#include "TarnTunnel/model/Localized.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarn {

// Matches the same strings the constructor sets as the radios' object names; "dock" and any
// unknown text both fall through to dock.
TarnPreferences::AppIconMode appIconModeFromIdentifier(const QString &identifier)
{
    using Mode = TarnPreferences::AppIconMode;
    if (identifier == u"menuBar")
        return Mode::menuBar;
    if (identifier == u"both")
        return Mode::both;
    return Mode::dock;
}

GeneralPreferencesPane::GeneralPreferencesPane(TarnPreferences &preferences, bool trayHostAvailable, QWidget *parent)
    : QWidget(parent),
      m_preferences(preferences),
      m_group(new QButtonGroup(this)),
      m_dock(new QRadioButton(localized("preferences.general.dock"), this)),
      m_menuBar(new QRadioButton(localized("preferences.general.menu-bar"), this)),
      m_both(new QRadioButton(localized("preferences.general.both"), this))
{
    setObjectName(QStringLiteral("generalPreferences"));
    // These object names double as the identifiers appIconModeFromIdentifier reads, so renaming
    // one changes which mode its radio selects.
    m_dock->setObjectName(QStringLiteral("dock"));
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    m_both->setObjectName(QStringLiteral("both"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(localized("preferences.general.icon-mode.label"), this));
    for (QRadioButton *radio : {m_dock, m_menuBar, m_both}) {
        m_group->addButton(radio);
        layout->addWidget(radio);
    }
    layout->addStretch(1);
    // The tray-only radio stays visible though disabled, so a stored menuBar mode can still show
    // as checked.
    if (!trayHostAvailable) {
        m_menuBar->setEnabled(false);
        m_menuBar->setToolTip(localized("preferences.general.no-tray.tooltip"));
    }
    connect(m_group, &QButtonGroup::buttonClicked, this, &GeneralPreferencesPane::selectIconMode);
    // Another writer (the bus, a second window) keeps the radios true.
    connect(&m_preferences, &TarnPreferences::appIconModeChanged, this, &GeneralPreferencesPane::checkCurrentMode);
    checkCurrentMode();
}

void GeneralPreferencesPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Re-reads the stored mode each time the tab appears.
    checkCurrentMode();
}

void GeneralPreferencesPane::checkCurrentMode()
{
    switch (m_preferences.appIconMode()) {
    case TarnPreferences::AppIconMode::dock: m_dock->setChecked(true); break;
    case TarnPreferences::AppIconMode::menuBar: m_menuBar->setChecked(true); break;
    case TarnPreferences::AppIconMode::both: m_both->setChecked(true); break;
    }
}

void GeneralPreferencesPane::selectIconMode(QAbstractButton *sender)
{
    // A button without an identifier is ignored rather than sent through the fallback to dock.
    if (!sender || sender->objectName().isEmpty())
        return;
    const TarnPreferences::AppIconMode mode = appIconModeFromIdentifier(sender->objectName());
    if (m_preferences.appIconMode() != mode)
        m_preferences.setAppIconMode(mode);
    // Runs even when nothing was written, so the checked radio follows what the preferences hold
    // after the write rather than the click.
    checkCurrentMode();
}

} // namespace tarn

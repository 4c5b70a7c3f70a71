#pragma once

#include "TarnTunnel/model/TarnPreferences.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QRadioButton;

namespace tarn {

// How the application shows itself: the identifier of a mode's radio ("dock", "menuBar", "both"); anything else
// means dock.
TarnPreferences::AppIconMode appIconModeFromIdentifier(const QString &identifier);

// The general tab of the preferences: three radios for the icon mode, written straight into the preferences (the
// application applies a change at once). Without a tray host the tray-only radio is disabled and says why.
// Main thread only.
class GeneralPreferencesPane : public QWidget
{
    Q_OBJECT

public:
    GeneralPreferencesPane(TarnPreferences &preferences, bool trayHostAvailable, QWidget *parent = nullptr);

    // The radio `sender` was chosen: its identifier (object name) gives the mode.
    void selectIconMode(QAbstractButton *sender);

    QRadioButton *dockRadio() const { return m_dock; }
    QRadioButton *menuBarRadio() const { return m_menuBar; }
    QRadioButton *bothRadio() const { return m_both; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void checkCurrentMode();

    TarnPreferences &m_preferences;
    QButtonGroup *m_group;
    QRadioButton *m_dock;
    QRadioButton *m_menuBar;
    QRadioButton *m_both;
};

} // namespace tarn

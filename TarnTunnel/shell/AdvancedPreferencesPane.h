#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tarn {

class TarnPreferences;

// The advanced tab of the preferences: the ssh agent socket and the ssh configuration file that every tunnel uses,
// each stored as typed when its field is left (empty removes the setting, and the placeholder shows what applies
// then); "Choose…" picks the configuration file, "ssh_config Manual" opens its manual page. Main thread only.
class AdvancedPreferencesPane : public QWidget
{
    Q_OBJECT

public:
    explicit AdvancedPreferencesPane(TarnPreferences &preferences, QWidget *parent = nullptr);
    ~AdvancedPreferencesPane() override;

    // Selects the configuration field and asks for an existing file (hidden files shown, "~/.ssh" first when no
    // file is set); a cancelled panel changes nothing.
    void openConfigFileSelectionPanel();
    void openSSHConfigManpage();

    QLineEdit *authAgentSockField() const { return m_authAgentSock; }
    QLineEdit *configPathField() const { return m_configPath; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *manualButton() const { return m_manual; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void showStoredValues();
    void colourManualLink();

    TarnPreferences &m_preferences;
    QLineEdit *m_authAgentSock;
    QLineEdit *m_configPath;
    QPushButton *m_choose;
    QPushButton *m_manual;
};

} // namespace tarn

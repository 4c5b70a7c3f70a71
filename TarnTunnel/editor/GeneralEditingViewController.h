#pragma once

#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QScrollArea;
class QSpinBox;
class QToolButton;

namespace tarn {

struct Alert;
class EditTarget;

namespace ostore {
class Context;
}

class ForwardingTableModel;
class ForwardingTableView;
class Profile;

// The question asked before every forwarding of a profile is deleted: OK (0), Cancel (1), and the help page (2).
Alert controlMasterQuestion();

// The editor's general tab: the profile's address, port, user and icon, its tunnel options (notifications and
// retries), and the table of its port forwardings, all in one scrolling page. Every edit goes straight into the
// profile in the editor's context; Save and Cancel are the window's. validateInput() marks what is wrong before a
// save.
class GeneralEditingViewController : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralEditingViewController(QWidget *parent = nullptr);
    ~GeneralEditingViewController() override;

    // Shows `profile` of `context` (which must outlive the tab's use of it); runs each time the editor appears.
    void configure(Profile *profile, ostore::Context &context);
    // None empties the tab (the editor's Cancel).
    void setProfile(std::nullptr_t);
    Profile *profile() const { return m_profile; }

    // True when the address, the port and every enabled forwarding are valid; marks every invalid field. With
    // `focus` the first invalid field takes the focus and is scrolled into view.
    bool validateInput(bool focus);
    // The forwardings part of validateInput(): marks every invalid row; with `focus` selects the first one and
    // scrolls the page so that it shows with 30 pixels above it.
    bool validateForwardingRows(bool focus);

    bool isAddressMarked() const { return m_addressMarked; }
    bool isPortMarked() const { return m_portMarked; }

    // The table actions (also in the context menu).
    void newForwarding();
    void duplicateForwarding();
    void deleteForwardings();

    QScrollArea *scrollArea() const { return m_scrollArea; }
    ForwardingTableView *table() const { return m_table; }
    ForwardingTableModel *forwardingModel() const { return m_model; }
    QMenu *contextMenu() const { return m_menu; }
    QAction *newAction() const { return m_newAction; }
    QAction *duplicateAction() const { return m_duplicateAction; }
    QAction *deleteAction() const { return m_deleteAction; }

private:
    void readProfile();
    void setAddressMarked(bool marked);
    void setPortMarked(bool marked);
    void updateActions();

    Profile *m_profile = nullptr;
    ostore::Context *m_context = nullptr;
    bool m_addressMarked = false;
    bool m_portMarked = false;

    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_page = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_user = nullptr;
    QComboBox *m_icon = nullptr;
    QCheckBox *m_userNotification = nullptr;
    QSpinBox *m_retryAttempts = nullptr;
    // Set while the controls show the profile's values, which are no edits.
    bool m_reading = false;
    QAction *m_addressMark = nullptr;
    QAction *m_portMark = nullptr;
    ForwardingTableModel *m_model = nullptr;
    ForwardingTableView *m_table = nullptr;
    QAction *m_newAction = nullptr;
    QAction *m_duplicateAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QMenu *m_menu = nullptr;
    EditTarget *m_editTarget = nullptr;
};

} // namespace tarn

/*
 * The profile editor's general tab: it builds one scrolling page with the address, port, user and
 * icon fields, the forwardings table with its menu actions and buttons, and the tunnel options.
 * Each user edit writes straight into the current profile, and without a profile nothing is
 * written. configure() and setProfile(nullptr) swap the profile, hand it to the table model first
 * and then refill the controls through readProfile(). updateActions() recomputes which table
 * commands are enabled after every selection change, model reset or row change, and before the
 * context menu opens. validateInput() marks invalid fields and rows and can move the focus and
 * scroll to the first one; deleteForwardings() asks a question before it removes every row.
 */
#include "TarnTunnel/editor/GeneralEditingViewController.h"

#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/Prompter.h"
#include "MiscWidgets/ReadableFrames.h"
#include "TarnTunnel/editor/ForwardingRows.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/session/HelpLinks.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tarn {

namespace {

// The space kept above a revealed row.
constexpr int revealMargin = 30;

QLineEdit *makeField(const char *name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    return field;
}

// Adds a hidden warning icon at the trailing end of `field`, with `toolTip` as its tool tip;
// setAddressMarked() and setPortMarked() only toggle its visibility.
QAction *makeMark(QLineEdit *field, const QString &toolTip)
{
    QAction *mark = field->addAction(QIcon(QPixmap::fromImage(invalidDataAlertImage())), QLineEdit::TrailingPosition);
    mark->setToolTip(toolTip);
    mark->setVisible(false);
    return mark;
}

// The window's Edit ▸ Delete while the forwardings table holds the focus.
class ForwardingsEditTarget : public EditTarget
{
public:
    // Both pointers are kept as given and are not owned; the table is also the widget the base
    // class is built on.
    ForwardingsEditTarget(ForwardingTableView *table, GeneralEditingViewController *tab)
        : EditTarget(table)
        , m_table(table)
        , m_tab(tab)
    {
    }

    // Mirrors the early returns of deleteForwardings(), so the Edit menu never offers a delete
    // that would do nothing.
    bool canDelete() const override { return m_tab->profile() && !m_table->actionRows().isEmpty(); }
    // Goes through the tab rather than the model, so that deleting every row still asks first.
    void deleteSelection() override { m_tab->deleteForwardings(); }

private:
    ForwardingTableView *m_table;
    GeneralEditingViewController *m_tab;
};

} // namespace

// deleteForwardings() relies on the button order: index 0 continues, 2 opens the help page, and
// anything else cancels. Return picks OK and Escape picks Cancel.
Alert controlMasterQuestion()
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = localized("tunnel.controlmaster.alert.message");
    alert.informativeText = localized("tunnel.controlmaster.alert.informative");
    alert.buttons = {{localized("common.action.ok"), Alert::Button::Role::accept, {}},
                     {localized("common.action.cancel"), Alert::Button::Role::cancel, {}},
                     {localized("tunnel.controlmaster.alert.button"), Alert::Button::Role::other, {}}};
    alert.defaultButton = 0;
    alert.escapeButton = 1;
    return alert;
}

GeneralEditingViewController::GeneralEditingViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("generalTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("generalScrollArea"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own (it has nothing to show the focus on): Tab goes to the controls inside, and the area
    // scrolls to the one that has the keyboard.
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(m_scrollArea);

    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("generalPage"));
    auto *page = new QVBoxLayout(m_page);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_address = makeField("addressField", m_page);
    m_port = makeField("portField", m_page);
    // Allows up to five digits, or none, so "99999" still passes here; validateInput() checks the
    // range later through isValidForwardingPort().
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_port));
    m_port->setMaximumWidth(120);
    m_user = makeField("userField", m_page);
    m_icon = new QComboBox(m_page);
    m_icon->setObjectName(QStringLiteral("iconPopUp"));
    // The item data keeps the built-in name, which readProfile() looks up; only "default" gets a
    // localized label.
    for (const QString &name : Profile::builtinIconNames()) {
        m_icon->addItem(name == QLatin1String("default") ? localized("shell.favicon.display-name.default") : name,
                        name);
    }
    form->addRow(localized("profile.editor.address"), m_address);
    form->addRow(localized("profile.editor.port"), m_port);
    form->addRow(localized("profile.editor.user"), m_user);
    form->addRow(localized("profile.editor.icon"), m_icon);
    page->addLayout(form);
    m_addressMark = makeMark(m_address, localized("profile.editor.address.invalid"));
    m_portMark = makeMark(m_port, localized("profile.editor.port.invalid"));

    auto *title = new QLabel(localized("profile.editor.forwardings"), m_page);
    page->addSpacing(8);
    page->addWidget(title);
    m_model = new ForwardingTableModel(this);
    m_table = new ForwardingTableView(m_page);
    m_table->setForwardingModel(m_model);
    // Many forwardings scroll inside the table: the buttons below it stay in view.
    m_table->setScrollsWithin(3);
    page->addWidget(m_table);

    m_newAction = new QAction(localized("tunnel.menu.port-fowarding.new"), this);
    m_newAction->setObjectName(QStringLiteral("newForwardingAction"));
    m_duplicateAction = new QAction(localized("tunnel.menu.port-fowarding.duplicate"), this);
    m_duplicateAction->setObjectName(QStringLiteral("duplicateForwardingAction"));
    m_deleteAction = new QAction(localized("common.action.delete"), this);
    m_deleteAction->setObjectName(QStringLiteral("deleteForwardingAction"));
    connect(m_newAction, &QAction::triggered, this, &GeneralEditingViewController::newForwarding);
    connect(m_duplicateAction, &QAction::triggered, this, &GeneralEditingViewController::duplicateForwarding);
    connect(m_deleteAction, &QAction::triggered, this, &GeneralEditingViewController::deleteForwardings);
    m_menu = new QMenu(this);
    m_menu->addAction(m_newAction);
    m_menu->addAction(m_duplicateAction);
    m_menu->addSeparator();
    m_menu->addAction(m_deleteAction);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    auto *addButton = new QToolButton(m_page);
    addButton->setObjectName(QStringLiteral("newForwardingButton"));
    addButton->setText(QStringLiteral("+"));
    // The "+" and "−" glyphs read as nothing useful aloud: the buttons are named after their commands.
    addButton->setToolTip(withoutMnemonic(m_newAction->text()));
    addButton->setAccessibleName(addButton->toolTip());
    connect(addButton, &QToolButton::clicked, this, &GeneralEditingViewController::newForwarding);
    // The add and duplicate buttons follow their actions' enabled state. The delete button is set
    // directly in updateActions() because it follows the real selection, not the right-clicked
    // row.
    connect(m_newAction, &QAction::changed, addButton,
        [this, addButton] { addButton->setEnabled(m_newAction->isEnabled()); });
    m_deleteButton = new QToolButton(m_page);
    m_deleteButton->setObjectName(QStringLiteral("deleteForwardingButton"));
    m_deleteButton->setText(QStringLiteral("−"));
    m_deleteButton->setToolTip(withoutMnemonic(m_deleteAction->text()));
    m_deleteButton->setAccessibleName(m_deleteButton->toolTip());
    connect(m_deleteButton, &QToolButton::clicked, this, &GeneralEditingViewController::deleteForwardings);
    auto *duplicateButton = new QToolButton(m_page);
    duplicateButton->setObjectName(QStringLiteral("duplicateForwardingButton"));
    duplicateButton->setText(localized("common.title.duplicate"));
    duplicateButton->setToolTip(withoutMnemonic(m_duplicateAction->text()));
    connect(duplicateButton, &QToolButton::clicked, this, &GeneralEditingViewController::duplicateForwarding);
    connect(m_duplicateAction, &QAction::changed, duplicateButton,
            [this, duplicateButton] { duplicateButton->setEnabled(m_duplicateAction->isEnabled()); });
    buttons->addWidget(addButton);
    buttons->addWidget(m_deleteButton);
    buttons->addWidget(duplicateButton);
    buttons->addStretch(1);
    page->addLayout(buttons);
    // What the tunnel does of its own when it drops: tell the user, and connect again. Below the table, so that the
    // table's buttons stay in view in the smallest window.
    auto *tunnelOptions = new QGroupBox(localized("profile.editor.tunnel-options"), m_page);
    tunnelOptions->setObjectName(QStringLiteral("tunnelOptions"));
    auto *tunnelForm = new QFormLayout(tunnelOptions);
    tunnelForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_userNotification = new EdgedCheckBox(localized("profile.editor.user-notification"), tunnelOptions);
    m_userNotification->setObjectName(QStringLiteral("userNotificationBox"));
    m_retryAttempts = new QSpinBox(tunnelOptions);
    m_retryAttempts->setObjectName(QStringLiteral("retryAttemptsField"));
    // The upper bound is qint16's maximum, 32767, so the cast to qint16 when the value is stored
    // cannot wrap.
    m_retryAttempts->setRange(0, std::numeric_limits<qint16>::max());
    m_retryAttempts->setMaximumWidth(120);
    m_retryAttempts->setToolTip(localized("profile.editor.retry-attempts.tip"));
    tunnelForm->addRow(m_userNotification);
    tunnelForm->addRow(localized("profile.editor.retry-attempts"), m_retryAttempts);
    page->addWidget(tunnelOptions);
    page->addStretch(1);
    m_scrollArea->setWidget(m_page);

    // textEdited fires only for typing, not for setText(), so readProfile() never writes back.
    // Typing clears the mark until the next validation.
    connect(m_address, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_profile)
            m_profile->setAddress(text);
        setAddressMarked(false);
    });
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString &text) {
        // An empty field stores 0, which validation marks.
        if (m_profile)
            m_profile->setPort(text.toInt());
        setPortMarked(false);
    });
    connect(m_user, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_profile)
            m_profile->setUser(text);
    });
    // activated fires only for the user's choice, not for setCurrentIndex() in readProfile(); a
    // negative index is ignored.
    connect(m_icon, &QComboBox::activated, this, [this](int index) {
        if (m_profile && index >= 0)
            m_profile->setIconName(m_icon->itemData(index).toString());
    });
    // Only the user's own changes write: showing a profile sets the controls without touching it.
    connect(m_userNotification, &QCheckBox::clicked, this, [this](bool on) {
        if (m_profile)
            m_profile->setUserNotification(on);
    });
    // valueChanged also fires for setValue(), so m_reading keeps readProfile() from writing the
    // shown value back.
    connect(m_retryAttempts, &QSpinBox::valueChanged, this, [this](int attempts) {
        if (m_profile && !m_reading)
            m_profile->setRetryAttempts(qint16(attempts));
    });

    connect(m_table, &ForwardingTableView::deleteRequested, this, &GeneralEditingViewController::deleteForwardings);
    m_editTarget = new ForwardingsEditTarget(m_table, this);
    connect(m_table, &ForwardingTableView::contextMenuRequested, this, [this](const QPoint &at) {
        updateActions();
        m_menu->exec(at);
    });
    connect(m_model, &ForwardingTableModel::modelReset, this, [this] {
        // Reconnects after each reset; Qt::UniqueConnection keeps a single connection when the
        // selection model is still the same one.
        connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &GeneralEditingViewController::updateActions, Qt::UniqueConnection);
        updateActions();
    });
    connect(m_model, &ForwardingTableModel::rowsChanged, this, &GeneralEditingViewController::updateActions);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GeneralEditingViewController::updateActions, Qt::UniqueConnection);
    // Starts empty and disabled until configure() is called.
    setProfile(nullptr);
}

GeneralEditingViewController::~GeneralEditingViewController() = default;

void GeneralEditingViewController::configure(Profile *profile, ostore::Context &context)
{
    m_profile = profile;
    m_context = &context;
    // The model gets the profile before readProfile(), so that updateActions() sees the new row
    // count.
    m_model->setProfile(profile, &context);
    readProfile();
    m_page->setEnabled(profile != nullptr);
}

void GeneralEditingViewController::setProfile(std::nullptr_t)
{
    // Both pointers are cleared, so no lambda writes into the old profile afterwards.
    m_profile = nullptr;
    m_context = nullptr;
    m_model->setProfile(nullptr, nullptr);
    readProfile();
    m_page->setEnabled(false);
}

void GeneralEditingViewController::readProfile()
{
    m_address->setText(m_profile ? m_profile->address() : QString());
    const qint32 port = m_profile ? m_profile->port() : 0;
    // A port of 0 shows as an empty field, the reverse of how the port field stores empty text.
    m_port->setText(port == 0 ? QString() : QString::number(port));
    m_user->setText(m_profile ? m_profile->user() : QString());
    // findData() gives -1 for an unknown icon name, which leaves the combo box with no current
    // item; without a profile the first item is shown.
    const int icon = m_profile ? m_icon->findData(m_profile->iconName()) : 0;
    m_icon->setCurrentIndex(icon);
    // Only the spin box needs the guard: the check box writes on clicked, which setChecked() does
    // not emit.
    m_reading = true;
    m_userNotification->setChecked(m_profile && m_profile->userNotification());
    m_retryAttempts->setValue(m_profile ? m_profile->retryAttempts() : 0);
    m_reading = false;
    // Marks from an earlier validation are cleared whenever another profile is shown.
    setAddressMarked(false);
    setPortMarked(false);
    updateActions();
}

void GeneralEditingViewController::setAddressMarked(bool marked)
{
    m_addressMarked = marked;
    m_addressMark->setVisible(marked);
}

void GeneralEditingViewController::setPortMarked(bool marked)
{
    m_portMarked = marked;
    m_portMark->setVisible(marked);
}

void GeneralEditingViewController::updateActions()
{
    // New needs a profile and fewer rows than rowLimit(). Duplicate also needs an action row, and
    // delete needs only an action row, which may be the right-clicked row without any selection.
    const bool room = m_profile && m_model->rowCount() < m_model->rowLimit();
    const bool hasActionRow = m_profile && m_table->actionRow() != -1;
    m_newAction->setEnabled(room);
    m_duplicateAction->setEnabled(room && hasActionRow);
    m_deleteAction->setEnabled(hasActionRow);
    m_deleteButton->setEnabled(m_profile && m_table->selectionModel() && m_table->selectionModel()->hasSelection());
    // The check covers calls made before the constructor has created the edit target. The signal
    // lets the Edit menu ask canDelete() again.
    if (m_editTarget)
        emit m_editTarget->editStateChanged();
}

bool GeneralEditingViewController::validateInput(bool focus)
{
    // A cell being edited writes its text first.
    m_table->commitOpenEditor();
    // Without a profile nothing is valid; the open editor has already been closed.
    if (!m_profile)
        return false;
    // The address is checked only for being non-empty.
    const bool addressOK = !m_profile->address().isEmpty();
    const bool portOK = isValidForwardingPort(m_profile->port());
    setAddressMarked(!addressOK);
    setPortMarked(!portOK);
    if (addressOK && portOK)
        return validateForwardingRows(focus);
    if (focus) {
        (addressOK ? m_port : m_address)->setFocus(Qt::OtherFocusReason);
        m_scrollArea->verticalScrollBar()->setValue(0);
    }
    // Every invalid forwarding is marked too.
    validateForwardingRows(false);
    return false;
}

bool GeneralEditingViewController::validateForwardingRows(bool focus)
{
    // validateRows() gives the first invalid row, or -1 when all are valid.
    const int row = m_model->validateRows();
    if (row == -1)
        return true;
    if (!focus)
        return false;
    m_table->selectNearestRow(row);
    m_table->scrollTo(m_model->index(row, ForwardingTableModel::typeColumn));
    m_table->setFocus(Qt::OtherFocusReason);
    // Reveal the row in the page with some room above it, without scrolling past the page's end.
    m_page->layout()->activate();
    // rowTop is the row's top in page coordinates. Example: rowTop 500 gives offset 470. With the
    // bar at 0 and a visible height of 400, the row is not shown because 500 ≥ 400. With a page
    // height of 700, 400 > 700 − 470 = 230, so offset becomes 300 and the row appears 200 pixels
    // down.
    const int rowTop = m_table->viewport()->mapTo(m_page, QPoint(0, m_table->rowViewportPosition(row))).y();
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    const int visibleHeight = m_scrollArea->viewport()->height();
    const int documentHeight = m_page->height();
    int offset = rowTop - revealMargin;
    // A row with less than 30 pixels above it in view also counts as hidden and is scrolled.
    const bool shown = offset >= bar->value() && rowTop < bar->value() + visibleHeight;
    if (shown)
        return false;
    if (visibleHeight > documentHeight - offset)
        offset = std::max(0, documentHeight - visibleHeight);
    bar->setValue(offset);
    // Returns false either way, since a row is invalid.
    return false;
}

void GeneralEditingViewController::newForwarding()
{
    if (!m_profile)
        return;
    const int row = m_table->actionRow();
    // The new row goes right after the action row, or first when there is none. The focus moves to
    // the table so that the keyboard lands in it.
    m_model->insertNewForwarding(row == -1 ? 0 : row + 1);
    m_table->setFocus(Qt::OtherFocusReason);
}

void GeneralEditingViewController::duplicateForwarding()
{
    const int row = m_table->actionRow();
    if (m_profile && row != -1)
        m_model->duplicateForwarding(row);
}

void GeneralEditingViewController::deleteForwardings()
{
    if (!m_profile)
        return;
    const QList<int> rows = m_table->actionRows();
    if (rows.isEmpty())
        return;
    // The question waits in a nested loop: hold the forwardings, not their rows.
    std::vector<QUuid> uuids;
    for (int row : rows)
        uuids.push_back(m_model->data(m_model->index(row, 0), ForwardingTableModel::uuidRole).toUuid());
    // rows holds every row, so this removes them all.
    if (rows.size() >= m_model->rowCount()) {
        // Removing every forwarding turns the tunnel into a control-master connection: ask first.
        for (;;) {
            const int answer = prompter()->ask(controlMasterQuestion(), window());
            if (answer == 2) {
                // The help button opens the page and then asks again; any answer but OK ends the
                // delete.
                openLink(controlMasterExplanationURL());
                continue;
            }
            if (answer != 0)
                return;
            break;
        }
    }
    QList<int> current;
    // Rows are looked up again by UUID because the table may have changed during the question.
    // Forwardings no longer found (-1) are skipped.
    for (const QUuid &uuid : uuids) {
        const int row = m_model->rowOf(uuid);
        if (row != -1)
            current.append(row);
    }
    m_model->deleteForwardings(current);
}

} // namespace tarn

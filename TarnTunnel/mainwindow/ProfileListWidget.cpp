// The profile list pane itself: its parts and their wiring, focus and keys, the search and the tag that narrow the
// list, and the hint an empty store shows.

#include "TarnTunnel/mainwindow/ProfileListWidget.h"

#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/PaneActions.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/NamedAction.h"
#include "TarnTunnel/mainwindow/PaneViewSetUp.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileRowDelegate.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ShellAppWatch.h"
#include "TarnTunnel/model/Tag.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarn {

ProfileListWidget::ProfileListWidget(ProfileStack &stack, SessionContainer &sessions, AppEvents &events,
                                     QWidget *parent)
    : QWidget(parent)
    , m_stack(stack)
    , m_sessions(sessions)
    , m_events(events)
{
    setObjectName(QStringLiteral("profileListPane"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("profileSearchField"));
    m_search->setClearButtonEnabled(true);
    m_search->setPlaceholderText(localized("profile.search.placeholder"));

    m_model = new ProfileListModel(stack, sessions, this);
    m_view = new ProfileListView(this);
    m_view->setObjectName(QStringLiteral("profileList"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new ProfileRowDelegate(m_view));
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setDragEnabled(true);
    m_view->setDropIndicatorShown(false);
    m_view->setDragDropMode(QAbstractItemView::DragDrop);
    setUpPaneView(m_view, m_model, m_selection, m_tracker);
    m_actionsUpdate = new NextTurnCall(this, [this] { updateActions(); });
    m_emptyHint = new QLabel(m_view->viewport());
    m_emptyHint->setObjectName(QStringLiteral("emptyListHint"));
    m_emptyHint->setTextFormat(Qt::PlainText);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setHidden(true);
    // Clicks, menus and drops go to the list below it.
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *hintLayout = new QVBoxLayout(m_view->viewport());
    hintLayout->setContentsMargins(16, 16, 16, 16);
    hintLayout->addWidget(m_emptyHint);
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &ProfileListWidget::updateEmptyHint);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ProfileListWidget::updateEmptyHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_search);
    layout->addWidget(m_view, 1);

    m_copyAction = namedAction(this, localized("common.action.copy"), "copyProfilesAction");
    m_pasteAction = namedAction(this, localized("common.action.paste"), "pasteProfilesAction");
    m_renameAction = namedAction(this, localized("common.action.rename"), "renameProfileAction");
    m_deleteAction = namedAction(this, localized("common.action.delete") + u'…', "deleteProfilesAction");
    m_connectAction = namedAction(this, localized("common.action.connect"), "connectAction");
    m_disconnectAction = namedAction(this, localized("common.action.disconnect"), "disconnectAction");
    m_toggleAction = namedAction(this, localized("tunnel.action.toggle-connect"), "toggleConnectAction");
    m_connectAllAction = namedAction(this, localized("tunnel.action.connect-all"), "connectAllAction");
    m_disconnectAllAction = namedAction(this, localized("tunnel.action.disconnect-all"), "disconnectAllAction");
    m_shellAction = namedAction(this, localized("tunnel.title.connect-in-tarnshell"), "connectInTarnShellAction");
    connect(m_copyAction, &QAction::triggered, this, &ProfileListWidget::copy);
    connect(m_pasteAction, &QAction::triggered, this, &ProfileListWidget::paste);
    connect(m_renameAction, &QAction::triggered, this, &ProfileListWidget::rename);
    connect(m_deleteAction, &QAction::triggered, this, &ProfileListWidget::deleteSelection);
    connect(m_connectAction, &QAction::triggered, this, &ProfileListWidget::connectProfiles);
    connect(m_disconnectAction, &QAction::triggered, this, &ProfileListWidget::disconnectProfiles);
    connect(m_toggleAction, &QAction::triggered, this, &ProfileListWidget::toggleConnect);
    connect(m_connectAllAction, &QAction::triggered, this, &ProfileListWidget::connectAll);
    connect(m_disconnectAllAction, &QAction::triggered, this, &ProfileListWidget::disconnectAll);
    connect(m_shellAction, &QAction::triggered, this, &ProfileListWidget::connectInTarnShell);
    auto *target = new ActionEditTarget(this, {m_copyAction, m_pasteAction, m_deleteAction, m_renameAction});

    connect(m_search, &QLineEdit::textChanged, this, &ProfileListWidget::setSearchText);
    m_search->installEventFilter(this);
    m_view->installEventFilter(this);
    connect(m_model, &ProfileListModel::storeChangeBegins, this, &ProfileListWidget::storeChangeBegins);
    connect(m_model, &ProfileListModel::storeChangeApplied, this, &ProfileListWidget::storeChangeApplied);
    connect(m_model, &ProfileListModel::storeChangeRemoves, this, &ProfileListWidget::noteRemovedSelection);
    // Session states repaint rows one by one; the actions follow once they have settled.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_applyingChange)
            scheduleUpdateActions();
    });
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_applyingChange) {
            postSelectedProfile();
            updateActions();
        }
    });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ProfileListWidget::scheduleUpdateActions);
    connect(qApp, &QApplication::focusChanged, this, &ProfileListWidget::scheduleUpdateActions);
    connect(&ShellAppWatch::shared(), &ShellAppWatch::changed, this, &ProfileListWidget::scheduleUpdateActions);
    connect(&events, &AppEvents::selectedTagChanged, this, &ProfileListWidget::setSelectedTag);
    connect(&events, &AppEvents::tagNameChanged, this, &ProfileListWidget::reloadKeepingSelection);
    connect(m_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (auto *profile = m_model->profileAt(index.row()))
            emit editRequested(profile->uuid());
    });
    connect(m_view, &QWidget::customContextMenuRequested, this, &ProfileListWidget::showContextMenu);
    m_model->setDropHandler([this](const QMimeData &data) { return pasteProfiles(data); });
    connect(this, &ProfileListWidget::searchTextChanged, target, &ActionEditTarget::changed);

    if (m_model->refetch(std::nullopt))
        afterRefetch();
    updateActions();
}

ProfileListWidget::~ProfileListWidget()
{
    // The view and the search field go after this body, and the focus leaving them must not reach a list that is no
    // longer one.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void ProfileListWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The list, not the search field, has the keyboard when the pane first appears.
    if (!std::exchange(m_shown, true))
        m_view->setFocus(Qt::OtherFocusReason);
}

void ProfileListWidget::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_view->setFocus(event->reason());
}

bool ProfileListWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            selectCurrentRowIfNoneSelected();
        return false;
    }
    if (watched != m_search
        || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Left unaccepted, the key reaches the window's Edit command, which acts on the selected profiles.
        // Read now, not from the actions: their states follow the clipboard only on the next turn.
        const bool toProfiles = !m_parentInEditing
            && ((key->matches(QKeySequence::Copy) && !m_search->hasSelectedText() && !actionProfiles().empty())
                || (key->matches(QKeySequence::Paste) && clipboardHasProfiles()));
        if (toProfiles) {
            event->ignore();
            return true;
        }
        return false;
    }
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key->key() != Qt::Key_Down && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (!m_model->firstProfile())
        return false;
    enterListFromSearch();
    return true;
}

void ProfileListWidget::enterListFromSearch()
{
    m_view->setFocus(Qt::OtherFocusReason);
    if (!m_parentInEditing && !m_selection->hasSelection()) {
        if (const std::optional<int> row = rowOfProfile(m_model->firstProfile()->uuid()))
            selectRows({*row});
    }
}

void ProfileListWidget::selectCurrentRowIfNoneSelected()
{
    if (m_parentInEditing || m_selection->hasSelection() || !m_model->firstProfile())
        return;
    // Without a current profile row the view would make the first row current, which may be a section's header.
    const QModelIndex current = m_view->currentIndex();
    if (current.isValid() && m_model->profileAt(current.row()))
        selectRows({current.row()});
    else if (const std::optional<int> row = rowOfProfile(m_model->firstProfile()->uuid()))
        selectRows({*row});
}

void ProfileListWidget::setSelectionGuard(GuardedSelectionModel::Guard guard)
{
    m_selection->setGuard(std::move(guard));
}

void ProfileListWidget::setSearchText(const QString &text)
{
    if (m_search->text() != text) {
        // Not with the field's signals blocked: its clear button follows its textChanged signal. The signal brings
        // the text back here, where the field then holds it.
        m_search->setText(text);
        return;
    }
    if (text == m_searchText) {
        QTimer::singleShot(0, this, [this] {
            if (auto oneshot = std::exchange(m_oneshot, nullptr))
                oneshot();
        });
        return;
    }
    m_searchText = text;
    emit searchTextChanged(text);
    // A search spans every profile, whatever tag is selected; an empty one shows the tag's again.
    if (!text.isEmpty())
        refetch({}, text);
    else
        refetch(m_selectedTag, {});
}

void ProfileListWidget::setSelectedTag(const QUuid &tag)
{
    if (tag == m_selectedTag)
        return;
    m_selectedTag = tag;
    if (!m_searchText.isEmpty())
        setSearchText({});
    else
        refetch(m_selectedTag, {});
}

Tag *ProfileListWidget::tagObject(const QUuid &uuid) const
{
    return Tag::withUUID(uuid, &m_model->context());
}

bool ProfileListWidget::refetch(const QUuid &tag, const QString &searchText)
{
    std::vector<ostore::Predicate> parts{Profile::tunnelPredicate()};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // "(?s)": a name or a note from a file may hold a line break, and the word is looked for across it. The word is
    // looked for as typed: "(", "." or "+" in a name are letters to find, not a pattern to run.
    for (const QString &word : searchText.split(blanks, Qt::SkipEmptyParts)) {
        parts.push_back(Profile::searchPredicate(QStringLiteral("(?s).*(") + QRegularExpression::escape(word)
                                                 + QStringLiteral(")+.*")));
    }
    if (!tag.isNull()) {
        // An unknown tag shows nothing rather than everything.
        parts.push_back(ostore::Predicate::Any(key::tags,
                                               ostore::Predicate::Cmp(key::uuid, ostore::CompareOp::Equal, tag)));
    }
    if (!m_model->refetch(ostore::Predicate::And(std::move(parts))))
        return false;
    afterRefetch();
    return true;
}

void ProfileListWidget::setEmptyHint(const QString &text)
{
    m_emptyHint->setText(text);
    updateEmptyHint();
}

void ProfileListWidget::updateEmptyHint()
{
    const auto &counts = m_model->sectionCounts();
    const bool noTunnels = std::all_of(counts.begin(), counts.end(), [](int count) { return count == 0; });
    m_emptyHint->setVisible(noTunnels && !m_emptyHint->text().isEmpty() && m_searchText.isEmpty()
                            && m_selectedTag.isNull());
}

void ProfileListWidget::afterRefetch()
{
    updateHiddenHeaders();
    updateEmptyHint();
    if (auto oneshot = std::exchange(m_oneshot, nullptr))
        oneshot();
    Profile *profile = profileForActionRow();
    emit m_events.selectedProfileChanged(profile ? profile->uuid() : QUuid());
    updateActions();
}

void ProfileListWidget::updateHiddenHeaders()
{
    const auto &counts = m_model->sectionCounts();
    for (int section = 0; section < int(counts.size()); ++section) {
        const int row = ProfileListModel::headerRow(counts, section);
        m_view->setRowHidden(row, m_model->kind(row) == ProfileListModel::RowKind::hiddenHeader);
    }
}

void ProfileListWidget::setParentInEditing(bool editing)
{
    m_parentInEditing = editing;
    updateActions();
}

void ProfileListWidget::performFind()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
    m_search->selectAll();
}

} // namespace tarn

/*
 * Builds the profile pane: a search field above a ProfileListView whose rows come from a
 * ProfileListModel that groups profiles into sections behind header rows, drawn by
 * ProfileRowDelegate. The search words and the selected tag become one store predicate for the
 * model's refetch. After each refetch or store change, the widget hides the headers the model
 * marks hidden, keeps or moves the selection and announces the single selected profile through
 * AppEvents. Edit and connect commands act on the tracker's action rows. Their QActions are
 * re-enabled by updateActions, often deferred a turn. The user's own edits are bracketed by
 * OwnChange so that the rows they create get selected.
 */
#include "TarnTunnel/mainwindow/ProfileListWidget.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/ShownText.h"
#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/Contrast.h"
#include "MiscWidgets/ReadableFrames.h"
#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/PaneActions.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "MiscWidgets/Prompter.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileImport.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/ShellAppWatch.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/HandOffURL.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <limits>

namespace tarn {

// Returns true when saveIfChanged returns without throwing. On a StoreError it logs the message,
// rolls the context back, shows a critical notice over `window` and returns false. Exceptions of
// other types pass through to the caller.
bool saveShowingFailure(ostore::Context &context, QWidget *window)
{
    try {
        coredata::saveIfChanged(context);
        return true;
    } catch (const ostore::StoreError &error) {
        mainWindowLogger()->error("The profiles could not be saved: {}", error.message().toStdString());
        context.rollback();
        prompter()->ask(notice(Alert::Style::critical, error.message(), {}, localized("common.action.ok")), window);
        return false;
    }
}

// --- view ---

ProfileListView::ProfileListView(QWidget *parent)
    : QListView(parent)
{
}

void ProfileListView::keepRowAt(const QModelIndex &index, int top)
{
    QScrollBar *bar = verticalScrollBar();
    // Scrolled by whole rows, a step moves by the row's height; a few steps settle rows of other heights above.
    for (int step = 0; step < 4; ++step) {
        const int off = visualRect(index).top() - top;
        const int unit = verticalScrollMode() == ScrollPerPixel ? 1 : std::max(1, visualRect(index).height());
        // With per-item scrolling the scroll bar counts rows, so the pixel offset is turned into
        // whole rows of the anchored row's height before it is applied.
        const int by = off / unit;
        if (by == 0)
            return;
        const int before = bar->value();
        bar->setValue(before + by);
        // A value that did not move means the range is exhausted, so the loop ends early rather
        // than retrying.
        if (bar->value() == before)
            return;
    }
}

QModelIndex ProfileListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    QAbstractItemModel *rows = model();
    const int count = rows ? rows->rowCount(rootIndex()) : 0;
    const auto enabled = [&](int row) {
        return rows->index(row, modelColumn(), rootIndex()).flags().testFlag(Qt::ItemIsEnabled);
    };
    // The nearest profile row from `row` on in the direction `step`; invalid when none is.
    const auto firstFrom = [&](int row, int step) {
        for (; row >= 0 && row < count; row += step) {
            if (enabled(row))
                return rows->index(row, modelColumn(), rootIndex());
        }
        return QModelIndex();
    };
    switch (action) {
    case MoveHome:
        return firstFrom(0, 1);
    case MoveEnd:
        return firstFrom(count - 1, -1);
    case MovePageUp:
    case MovePageDown: {
        // Only page moves need the correction: other actions already go through the base class,
        // and Home and End are answered by firstFrom directly.
        const QModelIndex index = QListView::moveCursor(action, modifiers);
        if (!index.isValid() || enabled(index.row()))
            return index;
        // A header: the row beyond it, else the one before it.
        const int step = action == MovePageDown ? 1 : -1;
        const QModelIndex beyond = firstFrom(index.row(), step);
        return beyond.isValid() ? beyond : firstFrom(index.row(), -step);
    }
    default:
        return QListView::moveCursor(action, modifiers);
    }
}

void ProfileListView::startDrag(Qt::DropActions supportedActions)
{
    // Only a ProfileListModel gets the flag. Because the drag runs inside the base call, the flag
    // is cleared once the drop has been decided.
    auto *list = qobject_cast<ProfileListModel *>(model());
    if (list)
        list->setDragging(true);
    QListView::startDrag(supportedActions);
    if (list)
        list->setDragging(false);
}

void ProfileListView::mousePressEvent(QMouseEvent *event)
{
    // Accepting the right-button press without passing it on leaves the selection and current row
    // unchanged.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ProfileListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

// --- delegate ---

namespace {

// Side of the status dot in pixels, and the padding used around a row's content, between the dot
// and the text, and below a header's text.
constexpr int dotSize = 12;
constexpr int margin = 6;

QFont boldFont(const QFont &font)
{
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

// Reads the row kind through RowKindRole, so it works for any model that offers that role. paint
// always uses it; sizeHint uses it only when the model is not a ProfileListModel.
ProfileListModel::RowKind rowKind(const QModelIndex &index)
{
    return ProfileListModel::RowKind(index.data(ProfileListModel::RowKindRole).toInt());
}

} // namespace

ProfileRowDelegate::ProfileRowDelegate(QAbstractItemView *view)
    : NameEditorDelegate(view, QStringLiteral("profileNameEditor"))
{
}

// Worked example: a 16-pixel bold line and two 13-pixel regular lines give 16 + 26 + 12 = 54
// pixels for every item row.
int ProfileRowDelegate::itemHeight(const QFont &font)
{
    // Name, host and tags lines, whether or not a row has tags, so every item row is as high as any other.
    return QFontMetrics(boldFont(font)).height() + 2 * QFontMetrics(font).height() + 2 * margin;
}

QColor ProfileRowDelegate::headerColor(const QPalette &palette)
{
    // Quieter than the rows' names, yet as readable as any text on the list.
    return readableColor(palette.color(QPalette::Disabled, QPalette::WindowText), palette.color(QPalette::Base),
                         textContrast);
}

// One regular line plus one margin. A 13-pixel font gives 19 pixels, even though paint draws the
// header in a smaller bold font.
int ProfileRowDelegate::headerHeight(const QFont &font)
{
    return QFontMetrics(font).height() + margin;
}

QSize ProfileRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Asked for every row whenever the view lays out: the heights are worked out once per font.
    if (!m_heightsFont || *m_heightsFont != option.font) {
        // The cache is keyed on the font alone. A change of palette or style with the same font
        // keeps the stored heights.
        m_heightsFont = option.font;
        m_itemHeight = itemHeight(option.font);
        m_headerHeight = headerHeight(option.font);
    }
    const auto *list = qobject_cast<const ProfileListModel *>(index.model());
    // A ProfileListModel is asked for the kind through kind(row) directly. Any other model is
    // asked through RowKindRole.
    const auto kind = list ? list->kind(index.row()) : rowKind(index);
    switch (kind) {
    case ProfileListModel::RowKind::item:
        return {option.rect.width(), m_itemHeight};
    case ProfileListModel::RowKind::hiddenHeader:
        // Hidden headers take no height. updateHiddenHeaders also hides their rows in the view.
        return {option.rect.width(), 0};
    default:
        // Every kind other than item and hiddenHeader is sized as a visible header.
        return {option.rect.width(), m_headerHeight};
    }
}

void ProfileRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A hidden header paints nothing, not even the background, matching its zero height.
    const auto kind = rowKind(index);
    if (kind == ProfileListModel::RowKind::hiddenHeader)
        return;
    painter->save();
    const QPalette &palette = option.palette;
    if (kind != ProfileListModel::RowKind::item) {
        QFont font = boldFont(option.font);
        // Headers are bold at nine tenths of the row font. The text is bottom-aligned, so the
        // extra margin from headerHeight sits above it.
        font.setPointSizeF(font.pointSizeF() * 0.9);
        painter->setFont(font);
        painter->setPen(headerColor(palette));
        painter->drawText(option.rect.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignBottom,
                          index.data(Qt::DisplayRole).toString());
        // The painter state saved above is restored on this early return too, so the next row
        // starts from the view's settings.
        painter->restore();
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws only the background and the selection. Text and icon are cleared so that
    // nothing is drawn under the delegate's own lines.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the host and tags lines share the highlighted text colour. Otherwise the
    // placeholder colour is raised to textContrast against the base.
    const QColor secondary
        = selected ? text : readableColor(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base),
                                          textContrast);
    QRect rect = option.rect.adjusted(margin, margin, -margin, -margin);

    const QIcon dot = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    const int nameHeight = QFontMetrics(boldFont(option.font)).height();
    if (!dot.isNull()) {
        // The dot is centred on the name line: a 16-pixel bold line puts the 12-pixel dot 2 pixels
        // below the text's top.
        const QRect dotRect(rect.left(), rect.top() + (nameHeight - dotSize) / 2, dotSize, dotSize);
        dot.paint(painter, dotRect);
    }
    // The text column starts after the dot's width even when a row has no dot, so names stay
    // aligned down the list.
    rect.setLeft(rect.left() + dotSize + margin);

    painter->setPen(text);
    painter->setFont(boldFont(option.font));
    const QFontMetrics boldMetrics(painter->font());
    painter->drawText(QRect(rect.left(), rect.top(), rect.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      boldMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, rect.width()));
    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    int top = rect.top() + nameHeight;
    painter->setPen(secondary);
    painter->drawText(QRect(rect.left(), top, rect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(ProfileListModel::HostNotationRole).toString(), Qt::ElideRight,
                                         rect.width()));
    // Without tags the third line stays empty, though itemHeight still reserves room for it.
    if (index.data(ProfileListModel::HasTagRole).toBool()) {
        top += metrics.height();
        painter->drawText(QRect(rect.left(), top, rect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(index.data(ProfileListModel::TagsRole).toString(), Qt::ElideRight,
                                             rect.width()));
    }
    // Restored before the focus frame, so the frame is drawn with the painter's original state.
    painter->restore();

    // The row that has the keyboard is framed: the highlight alone does not say which list has it, and the style's
    // own frame is a tint of the highlight, lost on a selected row.
    if (option.state & QStyle::State_HasFocus) {
        // The frame colour is picked against what lies behind it: the highlight on a selected row,
        // the base otherwise.
        const QColor ground = palette.color(selected ? QPalette::Highlight : QPalette::Base);
        drawFocusFrame(*painter, option.rect, focusFrameColor(palette, ground));
    }
}

// Returns no edit for a header row, or when the model is not a ProfileListModel, so those cannot
// be renamed. Both lambdas keep the profile pointer and a reference to the model's context, so the
// context must outlive the edit.
std::optional<NameEditorDelegate::NameEdit> ProfileRowDelegate::nameEdit(const QModelIndex &index) const
{
    const auto *list = qobject_cast<const ProfileListModel *>(index.model());
    Profile *profile = list ? list->profileAt(index.row()) : nullptr;
    if (!profile)
        return std::nullopt;
    ostore::Context &context = list->context();
    return NameEdit{profile->uuid(), profile->name(),
                    [profile, &context](const QString &name) { return validateProfileName(name, *profile, &context); },
                    [this, profile, &context](const QString &name) {
                        // The commit looks the profile up again in the context and returns when
                        // that yields nothing, so a profile gone while its name was edited is not
                        // written.
                        auto *own = coredata::existingObject<Profile>(context, profile);
                        if (!own)
                            return;
                        own->setName(name);
                        // The scroll follows only a successful save, using the renamed profile's
                        // new index, since its place in the sort may have changed.
                        if (saveShowingFailure(context, view()->window()))
                            view()->scrollTo(indexOfUUID(own->uuid())); // where it sorts now, in sight

                    }};
}

QModelIndex ProfileRowDelegate::indexOfUUID(const QUuid &uuid) const
{
    auto *list = qobject_cast<ProfileListModel *>(view()->model());
    return list ? list->indexOfProfile(uuid) : QModelIndex();
}

// --- the pane ---

namespace {

QAction *makeAction(QWidget *owner, const QString &text, const char *name)
{
    auto *action = new QAction(text, owner);
    action->setObjectName(QLatin1String(name));
    return action;
}

// Null uuids are dropped, so restoreSelection never looks one up.
QList<QUuid> uuidsOf(const std::vector<Profile *> &profiles)
{
    QList<QUuid> uuids;
    for (const auto *profile : profiles) {
        if (!profile->uuid().isNull())
            uuids.append(profile->uuid());
    }
    return uuids;
}

} // namespace

// Applies the settings both panes rely on and hands back a new GuardedSelectionModel and
// ClickedRowTracker through the reference parameters. Editing starts only from code
// (NoEditTriggers), drops default to copying, and the menu is raised through
// customContextMenuRequested for the caller to handle.
void setUpPaneView(QListView *view, QAbstractItemModel *model, GuardedSelectionModel *&selection,
                   ClickedRowTracker *&tracker)
{
    // Item and header rows differ in height, so every row's size must be asked for separately.
    view->setUniformItemSizes(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setResizeMode(QListView::Adjust);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setAcceptDrops(true);
    view->setDefaultDropAction(Qt::CopyAction);
    selection = new GuardedSelectionModel(model, view);
    selection->watch(view);
    tracker = new ClickedRowTracker(view);
}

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

    // The model exists before the view and is set on it before setUpPaneView builds the selection
    // model, since QAbstractItemView::setModel installs a fresh selection model of its own.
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
    // Deferred action updates: scheduleUpdateActions hands the call to this NextTurnCall instead
    // of running updateActions at once.
    m_actionsUpdate = new NextTurnCall(this, [this] { updateActions(); });
    m_emptyHint = new QLabel(m_view->viewport());
    m_emptyHint->setObjectName(QStringLiteral("emptyListHint"));
    m_emptyHint->setTextFormat(Qt::PlainText);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setHidden(true);
    // Clicks, menus and drops go to the list below it.
    m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The layout on the viewport keeps the hint 16 pixels clear of each edge, centred over the
    // empty list.
    auto *hintLayout = new QVBoxLayout(m_view->viewport());
    hintLayout->setContentsMargins(16, 16, 16, 16);
    hintLayout->addWidget(m_emptyHint);
    // The hint is reconsidered whenever rows come or go or the model resets, since any of those
    // can empty or fill the sections.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &ProfileListWidget::updateEmptyHint);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ProfileListWidget::updateEmptyHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_search);
    layout->addWidget(m_view, 1);

    m_copyAction = makeAction(this, localized("common.action.copy"), "copyProfilesAction");
    m_pasteAction = makeAction(this, localized("common.action.paste"), "pasteProfilesAction");
    m_renameAction = makeAction(this, localized("common.action.rename"), "renameProfileAction");
    // The ellipsis marks that Delete asks a question first: confirmDelete shows it before anything
    // is removed.
    m_deleteAction = makeAction(this, localized("common.action.delete") + u'…', "deleteProfilesAction");
    m_connectAction = makeAction(this, localized("common.action.connect"), "connectAction");
    m_disconnectAction = makeAction(this, localized("common.action.disconnect"), "disconnectAction");
    m_toggleAction = makeAction(this, localized("tunnel.action.toggle-connect"), "toggleConnectAction");
    m_connectAllAction = makeAction(this, localized("tunnel.action.connect-all"), "connectAllAction");
    m_disconnectAllAction = makeAction(this, localized("tunnel.action.disconnect-all"), "disconnectAllAction");
    m_shellAction = makeAction(this, localized("tunnel.title.connect-in-tarnshell"), "connectInTarnShellAction");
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
    // updateActions finds this target again as a direct child and calls changed() on it after
    // every update.
    auto *target = new ActionEditTarget(this, {m_copyAction, m_pasteAction, m_deleteAction, m_renameAction});

    connect(m_search, &QLineEdit::textChanged, this, &ProfileListWidget::setSearchText);
    m_search->installEventFilter(this);
    m_view->installEventFilter(this);
    // noteRemovedSelection records only while m_applyingChange is set, that is, between the other
    // two handlers of one store change.
    connect(m_model, &ProfileListModel::storeChangeBegins, this, &ProfileListWidget::storeChangeBegins);
    connect(m_model, &ProfileListModel::storeChangeApplied, this, &ProfileListWidget::storeChangeApplied);
    connect(m_model, &ProfileListModel::storeChangeRemoves, this, &ProfileListWidget::noteRemovedSelection);
    // Session states repaint rows one by one; the actions follow once they have settled.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_applyingChange)
            scheduleUpdateActions();
    });
    // During a store change, selection signals are ignored. storeChangeApplied announces the
    // selection and updates the actions once at its end.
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
    // Drops take the same path as Paste, inside an OwnChange, so dropped profiles arrive as the
    // user's own and are selected. The handler's result tells the model whether the data was
    // profiles.
    m_model->setDropHandler([this](const QMimeData &data) { return pasteProfiles(data); });
    connect(this, &ProfileListWidget::searchTextChanged, target, &ActionEditTarget::changed);

    // The first fetch passes no predicate. afterRefetch runs only when the model reports success.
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
    // The pane itself never keeps the focus: whatever the reason, it is passed on to the list.
    m_view->setFocus(event->reason());
}

bool ProfileListWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Entering by Tab or Backtab selects a row so the keyboard has something to act on. Clicks and
    // other reasons leave the selection alone. Returning false still lets the view handle the
    // focus event.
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
    // Copy is sent on to the profiles only while the field has no selected text, so copying typed
    // text still copies text.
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
    // The keypad modifier is masked, so the keypad's Enter and arrows count. Any other modifier
    // leaves the key with the field.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key->key() != Qt::Key_Down && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // With no profile listed, Down, Return and Enter stay with the field.
    if (!m_model->firstProfile())
        return false;
    enterListFromSearch();
    return true;
}

void ProfileListWidget::enterListFromSearch()
{
    m_view->setFocus(Qt::OtherFocusReason);
    // Nothing is selected while the parent edits, or when the user already has a selection to
    // return to.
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
    // A current row is kept only when it is a profile. A header or an invalid index falls back to
    // the first profile.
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
    // Text that is already applied: no refetch. A pending one-shot still runs on the next turn, as
    // afterRefetch would have run it.
    if (text == m_searchText) {
        QTimer::singleShot(0, this, [this] {
            if (auto oneshot = std::exchange(m_oneshot, nullptr))
                oneshot();
        });
        return;
    }
    // Typing "a" refetches across every tag. Clearing it then refetches the selected tag's
    // profiles again.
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
    // While a search is on, clearing it goes through setSearchText. Its empty-text branch then
    // refetches with the new tag, so only one refetch happens.
    if (!m_searchText.isEmpty())
        setSearchText({});
    else
        refetch(m_selectedTag, {});
}

Tag *ProfileListWidget::tagObject(const QUuid &uuid) const
{
    return Tag::withUUID(uuid, &m_model->context());
}

// Returns false, without running afterRefetch, when the model refuses the predicate. Otherwise the
// hidden headers, the hint and the announced profile follow the new rows.
bool ProfileListWidget::refetch(const QUuid &tag, const QString &searchText)
{
    std::vector<ostore::Predicate> parts{Profile::tunnelPredicate()};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // "(?s)": a name or a note from a file may hold a line break, and the word is looked for across it. The word is
    // looked for as typed: "(", "." or "+" in a name are letters to find, not a pattern to run.
    for (const QString &word : searchText.split(blanks, Qt::SkipEmptyParts)) {
        // For the search "db (prod)" the words are "db" and "(prod)". The second becomes
        // (?s).*(\(prod\))+.*, and each word must match somewhere, in any order.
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

// The hint shows only for an empty list with no search and no tag, where emptiness means no
// tunnels at all rather than no matches. A hint with no text never shows.
void ProfileListWidget::updateEmptyHint()
{
    const auto &counts = m_model->sectionCounts();
    const bool noTunnels = std::all_of(counts.begin(), counts.end(), [](int count) { return count == 0; });
    m_emptyHint->setVisible(noTunnels && !m_emptyHint->text().isEmpty() && m_searchText.isEmpty()
                            && m_selectedTag.isNull());
}

// Headers are hidden before the hint is judged. The one-shot is taken out before it runs, so it
// cannot run twice even if it starts another refetch.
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

// Each section's header row is hidden in the view when the model marks it hiddenHeader, and shown
// again otherwise.
void ProfileListWidget::updateHiddenHeaders()
{
    const auto &counts = m_model->sectionCounts();
    for (int section = 0; section < int(counts.size()); ++section) {
        const int row = ProfileListModel::headerRow(counts, section);
        m_view->setRowHidden(row, m_model->kind(row) == ProfileListModel::RowKind::hiddenHeader);
    }
}

// --- rows and selection ---

Profile *ProfileListWidget::firstProfile() const
{
    return m_model->firstProfile();
}

namespace {

// The selected rows of the one-column list, in order, read from the selection's ranges: asking the selection model
// row by row costs a search of its ranges per row.
QList<int> selectedRowsOf(const QItemSelectionModel &selection)
{
    QList<int> rows;
    for (const QItemSelectionRange &range : selection.selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    // Ranges may overlap, so rows are sorted and duplicates removed: ranges 2–4 and 3–5 give 2, 3,
    // 4, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// How many rows are selected, up to `limit`, counted from the selection's ranges: selectedRows() asks the selection
// model row by row, a search of its ranges per row, which over a library of thousands selected cost seconds.
int selectedRowCount(const QItemSelectionModel &selection, int limit)
{
    int count = 0;
    for (const QItemSelectionRange &range : selection.selection()) {
        count += range.height();
        // Stops as soon as the limit is reached: with limit 2, a first range of 5000 rows returns
        // 2 at once.
        if (count >= limit)
            return limit;
    }
    return count;
}

} // namespace

std::vector<Profile *> ProfileListWidget::selectedProfiles() const
{
    std::vector<Profile *> profiles;
    for (int row : selectedRowsOf(*m_selection)) {
        if (auto *profile = m_model->profileAt(row))
            profiles.push_back(profile);
    }
    return profiles;
}

int ProfileListWidget::selectionCount() const
{
    // Select All takes the section headers too, and they are no tunnels: a range counts its rows less the headers
    // within it (a handful of sections, so no row is looked at one by one).
    const std::vector<int> &counts = m_model->sectionCounts();
    int count = 0;
    for (const QItemSelectionRange &range : m_selection->selection()) {
        count += range.height();
        for (int section = 0; section < int(counts.size()); ++section) {
            const int header = ProfileListModel::headerRow(counts, section);
            // A range over rows 0–9 with headers at 0 and 5 counts 10 − 2 = 8 profiles.
            if (header >= range.top() && header <= range.bottom())
                --count;
        }
    }
    return count;
}

QList<int> ProfileListWidget::actionRows() const
{
    return m_tracker->actionRows();
}

std::vector<Profile *> ProfileListWidget::actionProfiles() const
{
    std::vector<Profile *> profiles;
    for (int row : actionRows()) {
        if (auto *profile = m_model->profileAt(row))
            profiles.push_back(profile);
    }
    return profiles;
}

namespace {

// The clicked row when one was clicked and it is not selected, else the current selected row; -1 for none.
int actionRowOf(const QItemSelectionModel &selection, int clicked)
{
    if (clicked >= 0 && !selection.isRowSelected(clicked))
        return clicked;
    const QItemSelection ranges = selection.selection();
    if (ranges.isEmpty())
        return -1;
    const QModelIndex current = selection.currentIndex();
    if (current.isValid() && selection.isRowSelected(current.row()))
        return current.row();
    // With no clicked row outside the selection and no selected current row, the top of the range
    // that starts lowest is used.
    int lowest = ranges.first().top();
    for (const auto &range : ranges)
        lowest = std::min(lowest, range.top());
    return lowest;
}

} // namespace

int ProfileListWidget::actionRow() const
{
    // A clicked row that has since gone yields no action row, rather than whatever row now has its
    // number.
    return m_tracker->clickedRowGone() ? -1 : actionRowOf(*m_selection, m_tracker->clickedRow());
}

Profile *ProfileListWidget::actionProfile() const
{
    const int row = actionRow();
    // The bound check guards against a stale row; profileAt returns null for headers.
    return row >= 0 && row < m_model->rowCount() ? m_model->profileAt(row) : nullptr;
}

Profile *ProfileListWidget::profileForActionRow() const
{
    // With nothing selected nothing is announced, even when a clicked row would otherwise be the
    // action row.
    if (!m_selection->hasSelection())
        return nullptr;
    return actionProfile();
}

void ProfileListWidget::selectActionRowOnly()
{
    const int row = actionRow();
    if (row >= 0)
        selectRows({row});
}

void ProfileListWidget::selectRows(const QList<int> &rows, bool scroll)
{
    // The first listed row becomes current, not the lowest. rowSpans drops header rows before any
    // range is made.
    selectSpans(rowSpans(rows), rows.isEmpty() ? -1 : rows.first(), scroll);
}

std::vector<std::pair<int, int>> ProfileListWidget::rowSpans(const QList<int> &rows) const
{
    std::vector<std::pair<int, int>> spans;
    spans.reserve(size_t(rows.size()));
    for (int row : rows) {
        // Each profile row is its own span; selectSpans merges neighbours.
        if (m_model->profileAt(row))
            spans.emplace_back(row, row);
    }
    return spans;
}

void ProfileListWidget::joinSelection(const QList<int> &rows)
{
    // Read from the selection's ranges, not row by row: the parts of a large import join a selection that holds
    // every row listed before them.
    std::vector<std::pair<int, int>> spans = rowSpans(rows);
    // The present ranges are added as spans; selectSpans merges them with the new rows into as few
    // ranges as possible.
    for (const QItemSelectionRange &range : m_selection->selection())
        spans.emplace_back(range.top(), range.bottom());
    selectSpans(std::move(spans), rows.isEmpty() ? -1 : rows.first(), false);
}

void ProfileListWidget::selectSpans(std::vector<std::pair<int, int>> spans, int current, bool scroll)
{
    GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
    // Neighbouring rows make one range: a selection of thousands of single-row ranges makes every later change of
    // the model and every question to the selection walk them all.
    std::sort(spans.begin(), spans.end());
    QItemSelection selection;
    for (size_t first = 0; first < spans.size();) {
        int bottom = spans[first].second;
        size_t last = first;
        // A span joins the range when it starts at most one past the bottom so far. For example,
        // (3,3), (4,4), (6,8), (7,9) give ranges 3–4 and 6–9.
        while (last + 1 < spans.size() && spans[last + 1].first <= bottom + 1)
            bottom = std::max(bottom, spans[++last].second);
        selection.append(QItemSelectionRange(m_model->index(spans[first].first), m_model->index(bottom)));
        first = last + 1;
    }
    if (selection.isEmpty()) {
        // An empty set of spans clears the selection and leaves the current index as it is.
        m_selection->clearSelection();
        return;
    }
    // The view scrolls to a new current row by itself, unless told not to. Without scrolling a current row that is
    // selected already stays: a new one makes a list of changed rows lay out every row at once.
    if (scroll || !m_selection->isSelected(m_selection->currentIndex())) {
        const bool autoScroll = m_view->hasAutoScroll();
        m_view->setAutoScroll(scroll && autoScroll);
        m_selection->setCurrentIndex(m_model->index(current), QItemSelectionModel::NoUpdate);
        m_view->setAutoScroll(autoScroll);
    }
    m_selection->select(selection, QItemSelectionModel::ClearAndSelect);
    // An explicit scroll to the current row, once the new selection is in place.
    if (scroll)
        m_view->scrollTo(m_model->index(current));
}

void ProfileListWidget::addToSelection(const QList<int> &rows)
{
    // Adds to the selection without clearing it. The lowest selected row then becomes current
    // without scrolling. Nothing changes when it already is current or nothing is selected.
    GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
    QItemSelection selection;
    for (int row : rows) {
        if (m_model->profileAt(row))
            selection.append(QItemSelectionRange(m_model->index(row)));
    }
    if (!selection.isEmpty())
        m_selection->select(selection, QItemSelectionModel::Select);
    const int lowest = lowestSelectedRow();
    if (lowest < 0 || m_selection->currentIndex().row() == lowest)
        return;
    const bool autoScroll = m_view->hasAutoScroll();
    m_view->setAutoScroll(false);
    m_selection->setCurrentIndex(m_model->index(lowest), QItemSelectionModel::NoUpdate);
    m_view->setAutoScroll(autoScroll);
}

void ProfileListWidget::selectNearestRow(int row)
{
    // For example, with rows 0–9 and a header at 5, a request for row 12 selects 9, and a request
    // for 5 steps up to 4. If only headers lie at or above the row, the selection is cleared.
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    if (row < 0 || row >= rows)
        row = rows - 1;
    while (row >= 0 && m_model->isHeader(row))
        --row;
    if (row < 0) {
        GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
        m_selection->clearSelection();
        return;
    }
    selectRows({row});
}

int ProfileListWidget::restoreSelection(const QList<QUuid> &ids, int fallbackRow)
{
    QList<int> rows;
    for (const QUuid &id : ids) {
        if (const auto row = rowOfProfile(id))
            rows.append(*row);
    }
    // The given fallbackRow is returned, not the row selectNearestRow settled on.
    if (rows.isEmpty()) {
        selectNearestRow(fallbackRow);
        return fallbackRow;
    }
    // Sorted so the lowest restored row is the one selectRows makes current.
    std::sort(rows.begin(), rows.end());
    selectRows(rows);
    return rows.first();
}

std::optional<int> ProfileListWidget::rowOfProfile(const QUuid &uuid) const
{
    const int row = m_model->rowOfProfile(uuid);
    return row < 0 ? std::nullopt : std::optional<int>(row);
}

void ProfileListWidget::revealWithSection(const QList<QUuid> &ids)
{
    int first = -1;
    for (const QUuid &id : ids) {
        if (const auto row = rowOfProfile(id); row && (first < 0 || *row < first))
            first = *row;
    }
    if (first < 0)
        return;
    const auto &counts = m_model->sectionCounts();
    // The header of the section holding the topmost of the profiles.
    const int header = ProfileListModel::headerRow(counts, ProfileListModel::sectionAndRow(counts, first).first);
    // The header first, then the row: where both do not fit, the row wins.
    if (!m_view->isRowHidden(header))
        m_view->scrollTo(m_model->index(header));
    m_view->scrollTo(m_model->index(first));
}

void ProfileListWidget::reloadKeepingSelection()
{
    const QList<QUuid> ids = uuidsOf(selectedProfiles());
    // Refetches with the predicate already in use, so the same profiles are listed again.
    if (!m_model->refetch(m_model->controller().fetchRequest().predicate))
        return;
    updateHiddenHeaders();
    // Row 0 is the fallback when none of the selected profiles is still listed.
    const int row = restoreSelection(ids, 0);
    m_view->scrollTo(m_model->index(row));
}

ProfileListWidget::OwnChange::OwnChange(ProfileListWidget &list)
    : m_list(&list)
{
    // Nested OwnChanges stack: isOwnArrival and storeChangeApplied treat any count above zero as a
    // change by the user.
    ++list.m_ownChanges;
}

ProfileListWidget::OwnChange::~OwnChange()
{
    if (m_list)
        --m_list->m_ownChanges;
}

void ProfileListWidget::setMadeElsewhere(QSet<QUuid> uuids)
{
    m_madeElsewhere = std::move(uuids);
    // A new set of arrivals starts a fresh selection: the first part replaces the selection, and
    // later parts join it.
    m_joinArrivals = false;
}

void ProfileListWidget::storeChangeBegins()
{
    // The selection model carries the selected rows through the change's insertions and removals by itself; only
    // the selected rows the change removes are noted, as a move is a removal and an insertion. Nothing here walks
    // every selected row: a selection may hold the whole library.
    m_applyingChange = true;
    m_removedSelection.clear();
    m_hadSelection = m_selection->hasSelection();
    // Snapshot of the single selected profile. storeChangeApplied announces only when this differs
    // afterwards.
    m_announcedBefore = singleSelectedUUID();
    const int clicked = m_tracker->clickedRowGone() ? -1 : m_tracker->clickedRow();
    // The row to fall back to if the user's change deletes the selection: a clicked row outside
    // the selection, else the lowest selected row, else 0.
    m_fallbackRow = clicked >= 0 && !m_selection->isRowSelected(clicked) ? clicked
                                                                         : std::max(lowestSelectedRow(), 0);
    m_scrollAnchor.reset();
    // The later parts of an import join its selection and are not anchored: the anchor's place would lay out
    // every row once more in each part's turn.
    const QModelIndex current = m_joinArrivals ? QModelIndex() : m_selection->currentIndex();
    // Only a selected current row that is a profile is anchored.
    const Profile *anchored = current.isValid() && m_selection->isSelected(current) ? m_model->profileAt(current.row())
                                                                                    : nullptr;
    const QRect shown = anchored ? m_view->visualRect(current) : QRect();
    // The anchor is taken only when the row shows in the viewport. Otherwise no anchor is kept.
    if (anchored && shown.isValid() && m_view->viewport()->rect().intersects(shown)) {
        const Profile *below = nullptr;
        // The next profile row after the current one, skipping headers. It is null when the
        // current row is the last profile.
        for (int row = current.row() + 1; row < m_model->rowCount() && !below; ++row)
            below = m_model->profileAt(row);
        m_scrollAnchor = ScrollAnchor{anchored->uuid(), below ? below->uuid() : QUuid(), shown.top()};
    }
}

void ProfileListWidget::keepAnchoredRowInPlace()
{
    // Taken out before use, so an anchor applies to one change only.
    const std::optional<ScrollAnchor> anchor = std::exchange(m_scrollAnchor, std::nullopt);
    const std::optional<int> row = anchor ? rowOfProfile(anchor->profile) : std::nullopt;
    if (!row)
        return;
    // Moved itself (renamed, pinned): the row goes where it sorts, and the view stays where it was.
    if (!anchor->below.isNull()) {
        const std::optional<int> below = rowOfProfile(anchor->below);
        // For example, a row anchored at 4 with its neighbour at 5: after a rename it sits at 9
        // and the neighbour at 4, so below < row and the view is left alone. A neighbour gone from
        // the list skips these checks.
        for (int between = *row + 1; below && between < *below; ++between) {
            if (m_model->profileAt(between))
                return;
        }
        if (below && *below < *row)
            return;
    }
    // Pins the row back to the pixel offset it had before the change.
    m_view->keepRowAt(m_model->index(*row), anchor->top);
}

void ProfileListWidget::noteRemovedSelection(int first, int last)
{
    if (!m_applyingChange)
        return;
    // Rows are read through profileAt, so this must run while rows first..last still hold the
    // leaving profiles. For example, a selected range 2–6 and a removal of 5–9 record the profiles
    // at 5 and 6.
    for (const QItemSelectionRange &range : m_selection->selection()) {
        for (int row = std::max(range.top(), first); row <= std::min(range.bottom(), last); ++row) {
            if (const Profile *profile = m_model->profileAt(row))
                m_removedSelection.append(profile->uuid());
        }
    }
}

int ProfileListWidget::lowestSelectedRow() const
{
    int lowest = -1;
    // Returns -1 when nothing is selected.
    for (const QItemSelectionRange &range : m_selection->selection())
        lowest = lowest < 0 ? range.top() : std::min(lowest, range.top());
    return lowest;
}

bool ProfileListWidget::isOwnArrival(int row) const
{
    // Saved objects that arrive are others' (a merge brings them saved); the user's own insert into the view
    // context is unsaved while its change is told.
    const Profile *profile = m_model->profileAt(row);
    if (!profile)
        return false;
    // A row counts as the user's when it is an unsaved insert in the view's context during an
    // OwnChange, when its uuid was registered through setMadeElsewhere, or when it equals
    // m_madeProfile.
    return (m_ownChanges > 0 && profile->isInserted() && profile->context() == &m_model->context())
           || m_madeElsewhere.contains(profile->uuid())
           || (!m_madeProfile.isNull() && profile->uuid() == m_madeProfile);
}

void ProfileListWidget::storeChangeApplied(const QList<int> &inserted)
{
    // Headers are hidden before any selection is made, so hidden header rows take no part in what
    // follows.
    updateHiddenHeaders();
    QList<int> made;
    for (int row : inserted) {
        if (isOwnArrival(row))
            made.append(row);
    }
    if (!made.isEmpty()) {
        // Profiles made elsewhere arrive in parts (an import's save is merged a part per turn): each part joins the
        // selection that the first one made, and only the first scrolls.
        if (m_joinArrivals)
            joinSelection(made);
        else
            selectRows(made);
        // Stays set only for arrivals made elsewhere, so the next part of the same import joins
        // instead of replacing. The user's own inserts each start a new selection.
        m_joinArrivals = !m_madeElsewhere.isEmpty();
    } else {
        // The selected profiles keep their selection wherever the change moved them, the lowest of them the current
        // row; the view does not scroll.
        QList<int> moved;
        bool deletedByUser = false;
        // A noted profile still listed has moved. One gone during the user's own change counts as
        // the user's delete.
        for (const QUuid &id : std::as_const(m_removedSelection)) {
            if (const auto row = rowOfProfile(id))
                moved.append(*row);
            else if (m_ownChanges > 0)
                deletedByUser = true;
        }
        m_removedSelection.clear();
        // Rows that moved are added back to what survives. With nothing left, the user's delete
        // selects the row nearest the fallback; a removal made elsewhere clears through
        // selectRows.
        if (!moved.isEmpty() || m_selection->hasSelection())
            addToSelection(moved);
        else if (deletedByUser)
            selectNearestRow(m_fallbackRow);
        else if (m_hadSelection)
            selectRows({});
    }
    // Cleared before the anchor and the announcement, so later selection signals are handled as
    // usual.
    m_applyingChange = false;
    // Arrivals already scrolled through selectRows, so only other changes restore the anchored
    // row.
    if (made.isEmpty())
        keepAnchoredRowInPlace();
    if (singleSelectedUUID() != m_announcedBefore)
        postSelectedProfile();
    updateActions();
}

QUuid ProfileListWidget::singleSelectedUUID() const
{
    // Counts only up to 2, so a huge selection is not walked just to learn it is not single.
    Profile *profile = selectedRowCount(*m_selection, 2) == 1 ? profileForActionRow() : nullptr;
    return profile ? profile->uuid() : QUuid();
}

void ProfileListWidget::postSelectedProfile()
{
    emit m_events.selectedProfileChanged(singleSelectedUUID());
}

std::vector<Profile *> ProfileListWidget::listedProfiles() const
{
    return m_model->profiles();
}

void ProfileListWidget::setParentInEditing(bool editing)
{
    // Editing in the parent turns the edit commands off; updateActions reads this flag.
    m_parentInEditing = editing;
    updateActions();
}

void ProfileListWidget::performFind()
{
    m_search->setFocus(Qt::ShortcutFocusReason);
    // Selecting the whole text lets the next keystroke replace the previous search.
    m_search->selectAll();
}

// --- Edit commands ---

void ProfileListWidget::copy()
{
    const auto profiles = actionProfiles();
    if (profiles.empty())
        return;
    // The clipboard takes ownership of the mime data. A null result leaves the clipboard as it
    // was.
    if (QMimeData *data = ProfilesMime::mimeData(profiles))
        QGuiApplication::clipboard()->setMimeData(data);
    // Updated now so that Paste follows the new clipboard without waiting a turn.
    updateActions();
}

void ProfileListWidget::paste()
{
    if (const QMimeData *data = QGuiApplication::clipboard()->mimeData())
        pasteProfiles(*data);
}

bool ProfileListWidget::pasteProfiles(const QMimeData &data)
{
    const auto entries = ProfilesMime::profileEntries(data);
    // Data without profile entries returns false, which also refuses a drop.
    if (!entries)
        return false;
    ostore::Context &context = m_model->context();
    // The OwnChange lives through the insert and the save, so the store change the save produces
    // counts as the user's.
    const OwnChange change(*this);
    insertPasted(*entries, context, tagObject(m_selectedTag));
    return saveShowingFailure(context, window());
}

void ProfileListWidget::rename()
{
    const int row = actionRow();
    if (row < 0 || !m_model->profileAt(row))
        return;
    // Opened from code, which works despite NoEditTriggers; the delegate's nameEdit supplies the
    // editor's rules.
    m_view->edit(m_model->index(row));
}

void ProfileListWidget::deleteSelection()
{
    const QList<int> rows = actionRows();
    if (!rows.isEmpty())
        confirmDelete(rows);
}

void ProfileListWidget::confirmDelete(const QList<int> &rows)
{
    // The rows become uuids before the question: a store change while it is open may move them. The question counts
    // what will go: section headers are no profiles, and the default profile is never deleted.
    QList<QUuid> uuids;
    std::optional<QString> singleName;
    for (int row : rows) {
        auto *profile = m_model->profileAt(row);
        if (!profile || profile->isDefaultProfile())
            continue;
        uuids.append(profile->uuid());
        singleName = shownText(profile->name());
    }
    if (uuids.isEmpty())
        return;
    // A name is shown only when exactly one profile will go.
    if (uuids.size() > 1)
        singleName.reset();
    // Any answer other than the first button cancels.
    if (prompter()->ask(deleteProfilesQuestion(uuids.size(), singleName), window()) != 0)
        return;
    const OwnChange change(*this);
    ostore::Context &context = m_model->context();
    for (const QUuid &uuid : uuids) {
        // Each profile is looked up again by uuid. Those gone, or now the default profile, are
        // skipped.
        Profile *profile = Profile::withUUID(uuid, &context);
        if (profile && !profile->isDefaultProfile())
            context.deleteObject(profile);
    }
    // The result is not needed: saveShowingFailure has already rolled back and told the user.
    saveShowingFailure(context, window());
}

// --- connect commands ---

void ProfileListWidget::connectProfiles()
{
    m_sessions.connectProfiles(actionProfiles());
    updateActions();
}

void ProfileListWidget::disconnectProfiles()
{
    m_sessions.disconnectProfiles(actionProfiles());
    updateActions();
}

void ProfileListWidget::toggleConnect()
{
    const auto profiles = actionProfiles();
    // Connecting wins: when any of the profiles can connect, they are all handed to
    // connectProfiles and none is disconnected.
    if (m_sessions.canConnectAny(profiles))
        m_sessions.connectProfiles(profiles);
    else if (m_sessions.canDisconnectAny(profiles))
        m_sessions.disconnectProfiles(profiles);
}

void ProfileListWidget::connectAll()
{
    const auto profiles = listedProfiles();
    if (!profiles.empty())
        m_sessions.connectProfiles(profiles);
}

void ProfileListWidget::disconnectAll()
{
    const auto profiles = listedProfiles();
    if (!profiles.empty())
        m_sessions.disconnectProfiles(profiles);
}

void ProfileListWidget::connectInTarnShell()
{
    // Without a shell app URL nothing is handed off.
    if (ShellAppWatch::shared().url().isEmpty())
        return;
    for (const auto *profile : actionProfiles()) {
        // Profiles without a hand-off URL are skipped; each of the others opens through the
        // desktop services.
        if (const auto url = handOffURL(*profile))
            QDesktopServices::openUrl(*url);
    }
}

// --- actions and menus ---

void ProfileListWidget::scheduleUpdateActions()
{
    m_actionsUpdate->schedule();
}

bool ProfileListWidget::clipboardHasProfiles() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasFormat(PasteboardType::profiles);
}

void ProfileListWidget::holdActions(bool held)
{
    // While held, updateActions does nothing. Releasing runs one update at once.
    m_actionsHeld = held;
    if (!held)
        updateActions();
}

void ProfileListWidget::updateActions()
{
    if (m_actionsHeld)
        return;
    const auto profiles = actionProfiles();
    const int profileRows = int(profiles.size());
    const auto listed = listedProfiles();
    // The edit commands are off while the parent edits. Connect and disconnect follow only the
    // session states.
    m_copyAction->setEnabled(!m_parentInEditing && profileRows > 0);
    m_deleteAction->setEnabled(!m_parentInEditing && profileRows > 0);
    m_pasteAction->setEnabled(!m_parentInEditing && clipboardHasProfiles());
    m_renameAction->setEnabled(!m_parentInEditing && profileRows == 1);
    m_connectAction->setEnabled(m_sessions.canConnectAny(profiles));
    m_disconnectAction->setEnabled(m_sessions.canDisconnectAny(profiles));
    m_connectAllAction->setEnabled(!listed.empty() && m_sessions.canConnectAny(listed));
    m_disconnectAllAction->setEnabled(!listed.empty() && m_sessions.canDisconnectAny(listed));
    m_shellAction->setEnabled(!ShellAppWatch::shared().url().isEmpty());
    // The edit target is told on every update, so the window's Edit menu follows the new states.
    if (auto *target = findChild<ActionEditTarget *>(QString(), Qt::FindDirectChildrenOnly))
        target->changed();
}

void ProfileListWidget::setStandaloneShortcuts(bool on)
{
    // Binds the edit and toggle shortcuts to the view when on, for a pane with no window menu of
    // its own.
    setViewShortcuts(m_view,
                     {
                         {m_copyAction, QKeySequence::Copy},
                         {m_pasteAction, QKeySequence::Paste},
                         {m_renameAction, QKeySequence(Qt::Key_F2)},
                         {m_deleteAction, QKeySequence::Delete},
                         {m_toggleAction, QKeySequence(Qt::CTRL | Qt::Key_Return)},
                     },
                     on);
}

QMenu *ProfileListWidget::contextMenuFor(const QPoint &pos)
{
    const QModelIndex index = m_view->indexAt(pos);
    Profile *profile = index.isValid() ? m_model->profileAt(index.row()) : nullptr;
    // Only a profile row gets a menu. Headers and empty space return null, and showContextMenu
    // then shows nothing.
    if (!profile)
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("profileContextMenu"));
    // Updated now to build the menu, and again when it is about to show, as states may change in
    // between.
    connect(menu, &QMenu::aboutToShow, this, &ProfileListWidget::updateActions);
    updateActions();
    const bool defaultProfile = profile->isDefaultProfile();
    menu->addActions({m_connectAction, m_disconnectAction, m_shellAction});
    if (!m_parentInEditing) {
        QList<QAction *> split;
        // Pin is left out for the default profile, and any split action that is not set is
        // skipped.
        for (QAction *action : {m_splitActions.settings.data(), m_splitActions.duplicate.data(),
                                defaultProfile ? nullptr : m_splitActions.pin.data()}) {
            if (action)
                split.append(action);
        }
        if (!split.isEmpty()) {
            menu->addSeparator();
            menu->addActions(split);
        }
    }
    menu->addSeparator();
    menu->addActions({m_copyAction, m_pasteAction, m_renameAction});
    if (m_splitActions.exportProfiles) {
        menu->addSeparator();
        menu->addAction(m_splitActions.exportProfiles);
    }
    // Delete is offered only outside editing and never for the default profile.
    if (!m_parentInEditing && !defaultProfile) {
        menu->addSeparator();
        menu->addAction(m_deleteAction);
    }
    return menu;
}

void ProfileListWidget::showContextMenu(const QPoint &pos)
{
    if (QMenu *menu = contextMenuFor(pos))
        runContextMenu(menu, m_menuRunner, m_view->viewport()->mapToGlobal(pos));
}

} // namespace tarn

#include "TarnTunnel/editor/AdvancedEditingViewController.h"

#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/Appearance.h"
#include "MiscWidgets/EditTarget.h"
#include "TarnTunnel/editor/QuickHelp.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/SSHValueCheck.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextBrowser>

#include <algorithm>

namespace tarn {

namespace {

using ValueType = SSHClientConfig::ValueType;

SSHOptionOutlineViewItem *itemOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<SSHOptionOutlineViewItem *>(index.internalPointer()) : nullptr;
}

bool isOption(const SSHOptionOutlineViewItem *item)
{
    return item && item->rowType == SSHOptionOutlineRowType::dataRow;
}

bool isTyped(const SSHOptionOutlineViewItem *item)
{
    return isOption(item) && item->option->type != ValueType::choice;
}

// Group and spacer rows are never current for the user: no focus frame on them.
class OutlineRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!isOption(itemOf(index)))
            option->state &= ~QStyle::State_HasFocus;
    }
};

// One delegate for the Value column, picking the editor from the option's type. A choice editor writes only when
// the user picks a candidate, never when it loses the focus.
class OptionValueDelegate : public OutlineRowDelegate
{
public:
    explicit OptionValueDelegate(AdvancedEditingViewController *controller)
        : OutlineRowDelegate(controller)
        , m_controller(controller)
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const auto *item = itemOf(index);
        if (!isOption(item) || index.column() != SSHOptionsModel::valueColumn)
            return nullptr;
        if (item->option->type == ValueType::choice) {
            const QStringList candidates = item->option->candidateValues.value_or(QStringList());
            if (candidates.isEmpty())
                return nullptr;
            auto *box = new QComboBox(parent);
            box->setObjectName(QStringLiteral("choice.") + item->title);
            // The pop-ups stay open in their rows: as Tab stops they would make the outline a few dozen of them.
            // F2 on the row opens one from the keyboard.
            box->setFocusPolicy(Qt::ClickFocus);
            box->setEditable(false);
            box->addItems(candidates);
            box->setMaximumHeight(SSHOptionsModel::rowHeight);
            const QPersistentModelIndex row(index);
            QObject::connect(box, &QComboBox::activated, m_controller, [this, box, row](int chosen) {
                if (row.isValid() && chosen >= 0)
                    m_controller->chooseCandidate(row, box->itemText(chosen));
            });
            return box;
        }
        auto *line = new QLineEdit(parent);
        line->setObjectName(QStringLiteral("value.") + item->title);
        line->setFrame(false);
        line->setMaximumHeight(SSHOptionsModel::rowHeight);
        // A time option takes what its hint offers: numbers with ssh's units ("30s", "1h30m") or "none".
        if (isTimeOption(item->title))
            line->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("none|([0-9]+[sSmMhHdDwW]?)*")), line));
        else if (item->option->type == ValueType::integer)
            line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), line));
        return line;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const auto *item = itemOf(index);
        if (!item)
            return;
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(item->optionValue ? box->findText(*item->optionValue, Qt::MatchExactly) : -1);
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            line->setText(item->optionValue.value_or(QString()));
        }
    }

    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            m_controller->commitText(index, line->text());
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        editor->setGeometry(option.rect);
    }

private:
    AdvancedEditingViewController *m_controller;
};

class OptionsEditTarget : public EditTarget
{
public:
    OptionsEditTarget(AdvancedEditingViewController *tab)
        : EditTarget(tab)
        , m_tab(tab)
    {
    }

    bool canDelete() const override
    {
        if (!m_tab->profile())
            return false;
        const auto rows = m_tab->actionIndexes();
        return std::any_of(rows.begin(), rows.end(), [](const QModelIndex &index) { return isOption(itemOf(index)); });
    }
    void deleteSelection() override { m_tab->deleteActionRows(); }

private:
    AdvancedEditingViewController *m_tab;
};

// The order of rows on screen: by group, then by row inside it.
std::pair<int, int> displayOrder(const QModelIndex &index)
{
    return index.parent().isValid() ? std::pair(index.parent().row(), index.row()) : std::pair(index.row(), -1);
}

} // namespace

SSHOptionsTreeView::SSHOptionsTreeView(AdvancedEditingViewController *controller)
    : m_controller(controller)
{
}

void SSHOptionsTreeView::keyPressEvent(QKeyEvent *event)
{
    if (state() != EditingState && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        && event->modifiers() == Qt::NoModifier) {
        m_controller->deleteActionRows();
        event->accept();
        return;
    }
    if (state() != EditingState && event->key() == Qt::Key_F2) {
        const QModelIndex current = currentIndex();
        if (isOption(itemOf(current)))
            editValue(current.siblingAtColumn(SSHOptionsModel::valueColumn));
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void SSHOptionsTreeView::editValue(const QModelIndex &index)
{
    if (auto *box = qobject_cast<QComboBox *>(indexWidget(index))) {
        box->setFocus(Qt::OtherFocusReason);
        box->showPopup();
    } else if (isTyped(itemOf(index))) {
        edit(index);
    }
}

QModelIndex SSHOptionsTreeView::nextValueCell(const QModelIndex &from, bool forward) const
{
    for (QModelIndex row = from.siblingAtColumn(0); row.isValid();) {
        row = forward ? indexBelow(row) : indexAbove(row);
        const QModelIndex value = row.siblingAtColumn(SSHOptionsModel::valueColumn);
        if (isTyped(itemOf(row)) || indexWidget(value))
            return value;
    }
    return {};
}

void SSHOptionsTreeView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem)
        return QTreeView::closeEditor(editor, hint);
    // Tab in a value goes on to the next option's value, and past the last one leaves the outline. A pop-up can
    // have the keyboard on a row that is not the current one.
    const QModelIndex from = editor ? indexAt(editor->geometry().center()) : currentIndex();
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    const bool forward = hint == QAbstractItemDelegate::EditNextItem;
    const QModelIndex next = nextValueCell(from.isValid() ? from : currentIndex(), forward);
    if (!next.isValid()) {
        focusNextPrevChild(forward);
        return;
    }
    selectionModel()->setCurrentIndex(next.siblingAtColumn(0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(next);
    if (auto *box = qobject_cast<QComboBox *>(indexWidget(next)))
        box->setFocus(Qt::TabFocusReason);
    else
        edit(next);
}

void SSHOptionsTreeView::setFittedOptionWidth(int width)
{
    m_fittedOptionWidth = width;
    fitColumns();
}

bool SSHOptionsTreeView::viewportEvent(QEvent *event)
{
    // The viewport, not the view: a vertical scroll bar coming or going changes its width alone.
    if (event->type() == QEvent::Resize)
        fitColumns();
    return QTreeView::viewportEvent(event);
}

int SSHOptionsTreeView::valueRoom() const
{
    // Room for a value such as a jump host with its port.
    return fontMetrics().averageCharWidth() * 24;
}

int SSHOptionsTreeView::readableWidth() const
{
    return m_fittedOptionWidth + valueRoom() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)
           + 2 * frameWidth();
}

void SSHOptionsTreeView::fitColumns()
{
    // A name cut in its middle reads as another option: the name column takes what the longest name needs and the
    // stretched value column the rest, never less than the header's default section (the outline scrolls sideways
    // where that does not fit).
    header()->resizeSection(SSHOptionsModel::optionColumn, std::max(m_fittedOptionWidth, 1));
}

AdvancedEditingViewController::AdvancedEditingViewController(QWidget *parent, const SSHClientConfig *config)
    : QWidget(parent)
    , m_config(config ? *config : SSHClientConfig::shared())
    , m_splitter(new QSplitter(Qt::Horizontal, this))
    , m_tree(new SSHOptionsTreeView(this))
    , m_help(new QTextBrowser)
{
    setObjectName(QStringLiteral("advancedTab"));
    m_model.buildGroups(m_config);

    m_tree->setObjectName(QStringLiteral("optionsOutline"));
    m_tree->setModel(&m_model);
    m_tree->setUniformRowHeights(false);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setItemDelegate(new OutlineRowDelegate(m_tree));
    m_tree->setItemDelegateForColumn(SSHOptionsModel::valueColumn, new OptionValueDelegate(this));
    m_tree->header()->setStretchLastSection(true);
    // Names that give way keep both ends: "ServerAliveInterval" and "ServerAliveCountMax" stay apart.
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_clicked = new ClickedRowTracker(m_tree);

    m_help->setObjectName(QStringLiteral("quickHelp"));
    m_help->setReadOnly(true);
    m_help->setOpenLinks(false);
    connect(m_help, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (url.scheme() == u"http" || url.scheme() == u"https" || url.scheme() == u"mailto")
            QDesktopServices::openUrl(url);
    });

    m_splitter->setObjectName(QStringLiteral("advancedSplitter"));
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(m_help);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { m_helpMoved = true; });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    auto *target = new OptionsEditTarget(this);
    connect(m_tree, &QTreeView::doubleClicked, this, &AdvancedEditingViewController::onDoubleClicked);
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, target] {
        showHelpForSelection();
        emit target->editStateChanged();
    });
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &AdvancedEditingViewController::syncEditors);

    m_tree->expandAll();
    openChoiceEditors();
    fitOptionColumn();
    reloadOptions(isDarkAppearance());
}

AdvancedEditingViewController::~AdvancedEditingViewController() = default;

// Wide enough for the longest name in bold, whether or not its row is on screen (the view measures only those).
void AdvancedEditingViewController::fitOptionColumn()
{
    QFont bold = m_tree->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    int width = metrics.horizontalAdvance(m_model.headerData(0, Qt::Horizontal).toString());
    for (const auto &group : m_model.allGroupItems()) {
        width = std::max(width, metrics.horizontalAdvance(group->title));
        for (const auto &item : group->children)
            width = std::max(width, m_tree->indentation() + metrics.horizontalAdvance(item->title));
    }
    const int margins = 2 * m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 16;
    m_tree->setFittedOptionWidth(m_tree->indentation() + width + margins);
    placeHelp();
}

void AdvancedEditingViewController::openChoiceEditors()
{
    for (const auto &group : m_model.allGroupItems()) {
        for (const auto &item : group->children) {
            if (isOption(item.get()) && item->option->type == ValueType::choice)
                m_tree->openPersistentEditor(m_model.indexOf(item.get(), SSHOptionsModel::valueColumn));
        }
    }
}

// Persistent editors are not updated by the view when their value changes, so the choice pop-ups follow the
// model here.
void AdvancedEditingViewController::syncEditors(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    const QModelIndex parent = topLeft.parent();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex value = m_model.index(row, SSHOptionsModel::valueColumn, parent);
        if (auto *box = qobject_cast<QComboBox *>(m_tree->indexWidget(value)))
            m_tree->itemDelegateForColumn(SSHOptionsModel::valueColumn)->setEditorData(box, value);
    }
}

void AdvancedEditingViewController::setProfile(Profile *profile)
{
    m_profile = profile;
    if (m_profile)
        refreshFromProfile();
}

void AdvancedEditingViewController::refreshFromProfile()
{
    if (m_profile)
        m_model.refresh(*m_profile);
}

void AdvancedEditingViewController::reloadOptions(bool dark)
{
    renderQuickHelp(localized("profile.settings.quick-help"), dark, *m_help->document());
    refreshFromProfile();
}

void AdvancedEditingViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHelp();
}

// Beside the outline the help keeps two fifths of the width; where the rest would cut the names to a few letters,
// the help goes below the outline, which takes the whole width and two thirds of the height.
void AdvancedEditingViewController::placeHelp()
{
    const Qt::Orientation wanted
        = width() * 3 / 5 >= m_tree->readableWidth() ? Qt::Horizontal : Qt::Vertical;
    if (m_splitter->orientation() != wanted) {
        m_splitter->setOrientation(wanted);
        m_helpMoved = false;
    }
    // Once the user drags the handle, the split is theirs until the help moves again.
    if (m_helpMoved)
        return;
    const bool beside = wanted == Qt::Horizontal;
    const int length = beside ? width() : height();
    const int outline = length * (beside ? 3 : 2) / (beside ? 5 : 3);
    m_splitter->setSizes({outline, length - outline});
}

void AdvancedEditingViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshFromProfile();
    m_tree->expandAll();
}

void AdvancedEditingViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window gets the application's palette as PaletteChange, a widget inside one as ApplicationPaletteChange.
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        reloadOptions(isDarkAppearance());
        break;
    default:
        break;
    }
}

void AdvancedEditingViewController::onDoubleClicked(const QModelIndex &index)
{
    const auto *item = itemOf(index);
    if (!item)
        return;
    if (item->rowType == SSHOptionOutlineRowType::group) {
        const QModelIndex group = index.siblingAtColumn(SSHOptionsModel::optionColumn);
        m_tree->setExpanded(group, !m_tree->isExpanded(group));
    } else if (isTyped(item) && index.column() == SSHOptionsModel::valueColumn) {
        m_tree->edit(index);
    }
}

void AdvancedEditingViewController::showHelp(const QString &markdown)
{
    // A failed render leaves the pane as it was.
    renderQuickHelp(markdown, isDarkAppearance(), *m_help->document());
}

void AdvancedEditingViewController::showHelpForSelection()
{
    const QModelIndexList selected = m_tree->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        showHelp(localized("profile.settings.quick-help"));
        return;
    }
    const QModelIndex current = m_tree->selectionModel()->currentIndex();
    const auto *item = itemOf(selected.contains(current.siblingAtColumn(0)) ? current : selected.last());
    if (!isOption(item))
        return;
    showHelp(u"## " % item->title % u"\n\n" % item->option->helpContent.value_or(QString()));
}

QList<QModelIndex> AdvancedEditingViewController::actionIndexes() const
{
    const QModelIndex clicked = m_clicked->clickedIndex().siblingAtColumn(0);
    const QItemSelectionModel &selection = *m_tree->selectionModel();
    if (clicked.isValid() && !selection.isRowSelected(clicked.row(), clicked.parent()))
        return {clicked};
    QModelIndexList rows = selection.selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return displayOrder(a) < displayOrder(b); });
    return rows;
}

void AdvancedEditingViewController::deleteActionRows()
{
    if (!m_profile)
        return;
    QStringList names;
    for (const QModelIndex &index : actionIndexes()) {
        if (const auto *item = itemOf(index); isOption(item))
            names.append(item->title);
    }
    if (names.isEmpty())
        return;
    TextDictionary options = m_profile->safeOptions();
    for (const QString &name : names)
        options.remove(name);
    m_profile->setSafeOptions(options);
    refreshFromProfile();
}

void AdvancedEditingViewController::storeOption(const QModelIndex &index, const std::optional<QString> &value)
{
    const auto *item = itemOf(index);
    TextDictionary options = m_profile->safeOptions();
    if (value)
        options.insert(item->title, *value);
    else
        options.remove(item->title);
    m_profile->setSafeOptions(options);
    if (value)
        m_model.setOptionValue(index, value);
    else
        refreshFromProfile();
}

void AdvancedEditingViewController::chooseCandidate(const QModelIndex &index, const QString &candidate)
{
    if (!m_profile || !isOption(itemOf(index)))
        return;
    storeOption(index, candidate);
}

void AdvancedEditingViewController::commitText(const QModelIndex &index, const QString &text)
{
    const auto *item = itemOf(index);
    if (!m_profile || !isTyped(item))
        return;
    // ssh refuses an empty value ("no argument after keyword"), so an emptied field removes the option.
    if (text.trimmed().isEmpty()) {
        storeOption(index, std::nullopt);
        return;
    }
    QString value = text;
    if (item->option->type == ValueType::integer) {
        // Stored as its digits ("007" as "7"); a number too long for 64 bits stays as typed for the check to refuse.
        bool fits = false;
        const qint64 number = text.toLongLong(&fits);
        if (fits)
            value = QString::number(number);
    }
    if (const auto problem = checkOptionValue(item->title, value)) {
        showHelp(u"## " % item->title % u"\n\n**" % *problem % u"**\n\n" % item->option->helpContent.value_or(QString()));
        return;
    }
    storeOption(index, value);
}

} // namespace tarn

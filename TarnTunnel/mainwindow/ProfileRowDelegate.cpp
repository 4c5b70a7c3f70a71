/*
 * Paints the rows of the profile list and gives the view their heights. Each row's kind decides
 * what is drawn. A hidden header has no height and draws nothing. Other headers draw one line of
 * smaller bold, muted text. An item row draws the style's panel, the state dot, then a bold name
 * line, a host line and, only when the row has tags, a tags line. sizeHint keeps the heights in
 * mutable members and works them out again only when the font changes. nameEdit gives the
 * inherited name editor a validator and a commit step; after a successful save, the commit scrolls
 * to the profile's new row through indexOfUUID.
 */
#include "TarnTunnel/mainwindow/ProfileRowDelegate.h"

#include "CoreDataExt/ContextHelpers.h"
#include "MiscWidgets/Contrast.h"
#include "MiscWidgets/ReadableFrames.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"
#include "TarnTunnel/model/Profile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace tarn {

namespace {

// Width and height of the state dot; the text column starts dotSize + margin to the right of the
// row's inset left edge, with or without a dot.
constexpr int dotSize = 12;
// Inset on every side of an item row and the left and right inset of header text; it is also the
// extra height a header gets above its text.
constexpr int margin = 6;

QFont boldFont(const QFont &font)
{
    QFont bold = font;
    bold.setBold(true);
    return bold;
}

QFont headerFont(const QFont &font)
{
    QFont header = boldFont(font);
    // For example, a 10 pt view font gives 9 pt bold headers.
    header.setPointSizeF(header.pointSizeF() * 0.9);
    return header;
}

ProfileListModel::RowKind rowKind(const QModelIndex &index)
{
    // Reads the kind through the model's role, so it works with any model that answers
    // RowKindRole.
    return ProfileListModel::RowKind(index.data(ProfileListModel::RowKindRole).toInt());
}

} // namespace

ProfileRowDelegate::ProfileRowDelegate(QAbstractItemView *view)
    : NameEditorDelegate(view, QStringLiteral("profileNameEditor"))
{
}

// For example, a bold line height of 16, a regular one of 15 and a margin of 6 give 16 + 2 * 15 +
// 2 * 6 = 58.
int ProfileRowDelegate::itemHeight(const QFont &font)
{
    // Name, host and tags lines, whether or not a row has tags, so every item row is as high as any other.
    return QFontMetrics(boldFont(font)).height() + 2 * QFontMetrics(font).height() + 2 * margin;
}

QList<QFont> ProfileRowDelegate::rowFonts(const QFont &font)
{
    return {boldFont(font), font, headerFont(font)};
}

QColor ProfileRowDelegate::headerColor(const QPalette &palette)
{
    // Quieter than the rows' names, yet as readable as any text on the list.
    return readableColor(palette.color(QPalette::Disabled, QPalette::WindowText), palette.color(QPalette::Base),
                         textContrast);
}

// One text line plus one margin; headers are drawn bottom-aligned, so the margin ends up above the
// text, e.g. 15 + 6 = 21.
int ProfileRowDelegate::headerHeight(const QFont &font)
{
    return QFontMetrics(font).height() + margin;
}

QSize ProfileRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Asked for every row whenever the view lays out: the heights are worked out once per font.
    if (!m_heightsFont || *m_heightsFont != option.font) {
        // The cache is keyed on the font alone: any other option.font works out both heights
        // again.
        m_heightsFont = option.font;
        m_itemHeight = itemHeight(option.font);
        m_headerHeight = headerHeight(option.font);
    }
    const auto *list = qobject_cast<const ProfileListModel *>(index.model());
    // Asks the list model directly when it is the view's model; through any other model, it falls
    // back to RowKindRole.
    const auto kind = list ? list->kind(index.row()) : rowKind(index);
    switch (kind) {
    case ProfileListModel::RowKind::item:
        return {option.rect.width(), m_itemHeight};
    case ProfileListModel::RowKind::hiddenHeader:
        // Zero height, so a hidden header leaves no gap; paint returns early for it.
        return {option.rect.width(), 0};
    // Every header kind other than hiddenHeader.
    default:
        return {option.rect.width(), m_headerHeight};
    }
}

void ProfileRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto kind = rowKind(index);
    if (kind == ProfileListModel::RowKind::hiddenHeader)
        return;
    // Saved here and restored on both paths, the header one before its early return, so this row's
    // font and pen do not carry over to the next row.
    painter->save();
    const QPalette &palette = option.palette;
    if (kind != ProfileListModel::RowKind::item) {
        painter->setFont(headerFont(option.font));
        painter->setPen(headerColor(palette));
        // Bottom-aligned so the margin that headerHeight adds stays above the text.
        painter->drawText(option.rect.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignBottom,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are cleared so the style draws only the panel (selection, hover), and the
    // delegate draws the contents itself.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    // Falls back to the application style when the option carries no widget.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the host and tags use the highlighted text colour, which is readable on
    // the highlight; otherwise the placeholder colour is brought to textContrast against Base.
    const QColor secondary
        = selected ? text : readableColor(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base),
                                          textContrast);
    QRect rect = option.rect.adjusted(margin, margin, -margin, -margin);

    const QIcon dot = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    const int nameHeight = QFontMetrics(boldFont(option.font)).height();
    if (!dot.isNull()) {
        // Centres the dot on the name line: with nameHeight 16 and dotSize 12 it sits 2 px below
        // the top.
        const QRect dotRect(rect.left(), rect.top() + (nameHeight - dotSize) / 2, dotSize, dotSize);
        dot.paint(painter, dotRect);
    }
    rect.setLeft(rect.left() + dotSize + margin);

    painter->setPen(text);
    painter->setFont(boldFont(option.font));
    m_lines.draw(*painter, QRect(rect.left(), rect.top(), rect.width(), nameHeight),
                 index.data(Qt::DisplayRole).toString());
    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    // The host line starts right under the name line; the tags line follows one regular line
    // lower.
    int top = rect.top() + nameHeight;
    painter->setPen(secondary);
    m_lines.draw(*painter, QRect(rect.left(), top, rect.width(), metrics.height()),
                 index.data(ProfileListModel::HostNotationRole).toString());
    // The tags line is drawn only when HasTagRole is set, though itemHeight always keeps room for
    // it.
    if (index.data(ProfileListModel::HasTagRole).toBool()) {
        top += metrics.height();
        m_lines.draw(*painter, QRect(rect.left(), top, rect.width(), metrics.height()),
                     index.data(ProfileListModel::TagsRole).toString());
    }
    // Restored before the focus frame, so the frame is drawn with the painter's state as the
    // caller left it.
    painter->restore();

    // The row that has the keyboard is framed: the highlight alone does not say which list has it, and the style's
    // own frame is a tint of the highlight, lost on a selected row.
    if (option.state & QStyle::State_HasFocus) {
        // The colour under the frame, highlight or base, from which focusFrameColor picks the
        // frame's colour.
        const QColor ground = palette.color(selected ? QPalette::Highlight : QPalette::Base);
        drawFocusFrame(*painter, option.rect, focusFrameColor(palette, ground));
    }
}

std::optional<NameEditorDelegate::NameEdit> ProfileRowDelegate::nameEdit(const QModelIndex &index) const
{
    const auto *list = qobject_cast<const ProfileListModel *>(index.model());
    Profile *profile = list ? list->profileAt(index.row()) : nullptr;
    // No edit, and so no editor, when the model is not a ProfileListModel or the row holds no
    // profile.
    if (!profile)
        return std::nullopt;
    // Both closures keep this context by reference, and the profile as a raw pointer.
    ostore::Context &context = list->context();
    return NameEdit{profile->uuid(), profile->name(),
                    [profile, &context](const QString &name) { return validateProfileName(name, *profile, &context); },
                    [this, profile, &context](const QString &name) {
                        // The profile is looked up again in the context at commit time; when that
                        // finds none, nothing is set or saved.
                        auto *own = coredata::existingObject<Profile>(context, profile);
                        if (!own)
                            return;
                        own->setName(name);
                        // Scrolls only after a successful save; on a failure, saveShowingFailure
                        // has already rolled the name back.
                        if (saveShowingFailure(context, view()->window()))
                            view()->scrollTo(indexOfUUID(own->uuid())); // where it sorts now, in sight

                    }};
}

QModelIndex ProfileRowDelegate::indexOfUUID(const QUuid &uuid) const
{
    // Uses the view's model, not the edited index's; gives an invalid index when that model is not
    // a ProfileListModel.
    auto *list = qobject_cast<ProfileListModel *>(view()->model());
    return list ? list->indexOfProfile(uuid) : QModelIndex();
}

} // namespace tarn

#pragma once

#include "MiscWidgets/ElidedLines.h"
#include "TarnTunnel/mainwindow/NameEditorDelegate.h"

#include <QFont>

#include <optional>

namespace tarn {

// Paints a profile row (bold name, host notation, tags when there are some, the 12x12 state dot) and the section
// headers, each kind at its fixed height; edits the name, validated before it is saved.
class ProfileRowDelegate : public NameEditorDelegate
{
    Q_OBJECT

public:
    explicit ProfileRowDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static int itemHeight(const QFont &font);
    // The fonts rows draw in for the view's `font`: the names', the hosts' and tags', the section headers'.
    static QList<QFont> rowFonts(const QFont &font);
    static int headerHeight(const QFont &font);
    // The colour of the Pinned and Unpinned headers.
    static QColor headerColor(const QPalette &palette);

protected:
    std::optional<NameEdit> nameEdit(const QModelIndex &index) const override;
    QModelIndex indexOfUUID(const QUuid &uuid) const override;

private:
    mutable std::optional<QFont> m_heightsFont;
    mutable int m_itemHeight = 0;
    mutable int m_headerHeight = 0;
    mutable ElidedLines m_lines;
};

} // namespace tarn

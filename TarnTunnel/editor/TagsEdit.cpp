/*
 * A line edit for a comma-separated list of tag names that completes the entry under the cursor.
 * Typing runs showCompletions(), which fetches the tags of the completion context and fills the
 * completer's string model with the names that begin with the text typed before the cursor.
 * Choosing a name runs insertCompletion(), which replaces the whole entry. typedNames() and
 * resolvedNames() read the text back as names without duplicates, and resolvedNames() takes an
 * existing tag's own spelling.
 */
#include "TarnTunnel/editor/TagsEdit.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Tag.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QStringListModel>

namespace tarn {

TagsEdit::TagsEdit(ostore::Context &completionContext, QWidget *parent)
    : QLineEdit(parent)
    , m_completionContext(completionContext)
    , m_names(new QStringListModel(this))
    , m_completer(new QCompleter(m_names, this))
{
    // The list is filtered here, by the entry under the cursor rather than the whole text.
    m_completer->setWidget(this);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    // UnsortedModel keeps the list in the order that Tag::sortDescriptors() gives it.
    m_completer->setModelSorting(QCompleter::UnsortedModel);
    connect(m_completer, QOverload<const QString &>::of(&QCompleter::activated), this, &TagsEdit::insertCompletion);
    connect(this, &QLineEdit::textEdited, this, [this] {
        // Edits that insertCompletion() makes are ignored here.
        if (m_insertingCompletion)
            return;
        if (typedBeforeCursor().isEmpty())
            m_completer->popup()->hide();
        else
            showCompletions();
    });
}

void TagsEdit::setTagNames(const QStringList &names)
{
    setText(names.join(QStringLiteral(", ")));
}

QStringList TagsEdit::typedNames() const
{
    QStringList names;
    // For example, "ssh, , Work, work " gives ssh and Work. Empty parts are dropped, as is a later
    // name equal to an earlier one when case is ignored.
    for (const QString &part : text().split(u',')) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        if (std::none_of(names.begin(), names.end(),
                         [&](const QString &other) { return other.compare(name, Qt::CaseInsensitive) == 0; }))
            names.append(name);
    }
    return names;
}

QStringList TagsEdit::resolvedNames(ostore::Context &context) const
{
    QStringList names;
    for (const QString &name : typedNames()) {
        const Tag *tag = Tag::namedIgnoringCase(name, &context);
        // A name with no matching tag is stored lower-cased.
        names.append(tag ? tag->name() : name.toLower());
    }
    return names;
}

std::pair<qsizetype, qsizetype> TagsEdit::entryAtCursor() const
{
    const QString current = text();
    const qsizetype cursor = cursorPosition();
    // For example, in "a, bc, d" with the cursor after "b" (position 4), start is 2, just after
    // the first comma, and the entry ends at the comma at 5, so it is " bc".
    const qsizetype start = cursor > 0 ? current.lastIndexOf(u',', cursor - 1) + 1 : 0;
    const qsizetype comma = current.indexOf(u',', cursor);
    return {start, comma < 0 ? current.size() : comma};
}

QString TagsEdit::typedBeforeCursor() const
{
    const qsizetype start = entryAtCursor().first;
    // The text is trimmed, so blanks after the comma do not count toward the prefix.
    return text().mid(start, cursorPosition() - start).trimmed();
}

bool TagsEdit::showCompletions()
{
    const QString typed = typedBeforeCursor();
    QStringList offered;
    try {
        // The view context's tags, fetched now: a tag saved since the last list is offered, one made but not
        // saved in the editor is not.
        for (const Tag *tag : coredata::fetchAll<Tag>(m_completionContext, ostore::Predicate::True(),
                                                      Tag::sortDescriptors())) {
            const QString name = tag->name();
            if (!name.isEmpty() && name.startsWith(typed, Qt::CaseInsensitive))
                offered.append(name);
        }
    } catch (const ostore::StoreError &) {
        // A store error offers no names instead of failing.
        offered.clear();
    }
    m_names->setStringList(offered);
    if (offered.isEmpty()) {
        m_completer->popup()->hide();
        return false;
    }
    m_completer->complete();
    return true;
}

void TagsEdit::insertCompletion(const QString &name)
{
    const auto [start, end] = entryAtCursor();
    setSelection(int(start), int(end - start));
    // insert() counts as an edit (so it can be undone), which must not open the list again.
    m_insertingCompletion = true;
    // Entries after the first get one space after their comma, and the selected entry, old blanks
    // included, is replaced.
    insert(start > 0 ? u' ' + name : name);
    m_insertingCompletion = false;
}

void TagsEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_completer->popup()->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // The list takes these: choose a name, or close.
            event->ignore();
            return;
        default:
            break;
        }
    } else if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier) {
        // Down with no modifier opens the list even when nothing is typed, because an empty prefix
        // matches every name.
        showCompletions();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace tarn

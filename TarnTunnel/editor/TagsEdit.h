#pragma once

#include <QLineEdit>
#include <QStringList>

#include <utility>

class QCompleter;
class QStringListModel;

namespace tarn {

namespace ostore {
class Context;
}

// The profile's tags as comma-separated names, with a list completing the name under the cursor from the tags
// that exist.
class TagsEdit : public QLineEdit
{
    Q_OBJECT

public:
    // Completions come from the tags of `completionContext` (the view context), fetched when the list opens.
    explicit TagsEdit(ostore::Context &completionContext, QWidget *parent = nullptr);

    // Shows "a, b".
    void setTagNames(const QStringList &names);
    // What the user typed: blanks trimmed, empty entries dropped, a name typed twice (ignoring case) once.
    QStringList typedNames() const;
    // typedNames() resolved against `context`: a name equal to an existing tag's name ignoring case becomes that
    // tag's own name (Tag::namedIgnoringCase); any other is lower-cased. Ready for Profile::setTags.
    QStringList resolvedNames(ostore::Context &context) const;

    // Opens the list of the tag names that begin with the name before the cursor (ignoring case), in the tag
    // order; closes it and answers false when none does. Typing opens it, and Down when it is closed.
    bool showCompletions();
    QCompleter *tagCompleter() const { return m_completer; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The comma-separated entry around the cursor: its start and end in the text.
    std::pair<qsizetype, qsizetype> entryAtCursor() const;
    // What the entry holds from its start to the cursor, blanks trimmed: the text to complete.
    QString typedBeforeCursor() const;
    void insertCompletion(const QString &name);

    ostore::Context &m_completionContext;
    QStringListModel *m_names;
    QCompleter *m_completer;
    bool m_insertingCompletion = false;
};

} // namespace tarn

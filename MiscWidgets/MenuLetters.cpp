#include "MiscWidgets/MenuLetters.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

namespace tarn {

namespace {

class MenuLetters : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *menu = qobject_cast<QMenu *>(watched);
        if (!menu)
            return false;
        const auto *key = static_cast<const QKeyEvent *>(event);
        // The keys a menu reads as a letter: alone, with Shift, or with Alt held on from opening it.
        const Qt::KeyboardModifiers held = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if ((held != Qt::NoModifier && held != Qt::AltModifier) || key->text().size() != 1
            || !key->text().at(0).isLetterOrNumber())
            return false;
        const char32_t letter = key->text().at(0).toUpper().unicode();
        QList<QAction *> entries;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
            if (!mnemonic.isEmpty() && char32_t(mnemonic[0].key() & 0xffff) == letter)
                entries.append(action);
        }
        if (entries.size() == 1 && entries.front()->isEnabled())
            return false;
        menu->setActiveAction(nullptr);
        return true;
    }
};

} // namespace

void keepMenuLettersToTheirEntries()
{
    // One filter for the application object it was installed on (tests make one application after another).
    static QPointer<MenuLetters> installed;
    if (!qApp || (installed && installed->parent() == qApp))
        return;
    installed = new MenuLetters(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarn

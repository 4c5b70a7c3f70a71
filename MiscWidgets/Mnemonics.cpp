/*
 * Turns each text into its shown form and the position of its marked letter. It then claims
 * letters, for the marked texts first and then for the unmarked ones, each in list order, and
 * rebuilds each text with one '&' before its claimed letter and literal ampersands doubled.
 */
#include "MiscWidgets/Mnemonics.h"

#include <QAbstractButton>

#include <vector>

namespace tarn {

namespace {

// A button's text as shown, with the position of the letter that its "&" marks (-1 for none).
struct Marked
{
    QString shown;
    qsizetype mnemonic = -1;
};

Marked marked(const QString &text)
{
    Marked result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone '&' at the end stays as shown text, and '&&' gives one literal '&' that is never
        // a mark; only a text's first mark counts.
        if (text.at(i) == u'&' && i + 1 < text.size()) {
            ++i;
            if (text.at(i) != u'&' && result.mnemonic == -1)
                result.mnemonic = result.shown.size();
        }
        result.shown += text.at(i);
    }
    return result;
}

QString withMnemonicAt(const QString &shown, qsizetype at)
{
    QString text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i == at)
            text += u'&';
        text += shown.at(i);
        if (shown.at(i) == u'&')
            text += u'&';
    }
    return text;
}

} // namespace

QStringList withDistinctMnemonics(const QStringList &texts)
{
    std::vector<Marked> buttons;
    for (const QString &text : texts)
        buttons.push_back(marked(text));
    QStringList taken;
    const auto take = [&taken](const QString &shown, qsizetype at) {
        // Keys compare case-folded, so 'S' and 's' are one letter; spaces and punctuation are
        // never taken.
        const QString key = shown.at(at).toCaseFolded();
        if (!shown.at(at).isLetterOrNumber() || taken.contains(key))
            return false;
        taken.append(key);
        return true;
    };
    for (Marked &button : buttons) {
        // A mark whose letter is already taken or is no letter or digit is dropped, and that text
        // then picks like an unmarked one.
        if (button.mnemonic != -1 && !take(button.shown, button.mnemonic))
            button.mnemonic = -1;
    }
    for (Marked &button : buttons) {
        if (button.mnemonic != -1)
            continue;
        const QString &shown = button.shown;
        // Pass 0 tries only the starts of words and pass 1 any position; after "&Save" takes s,
        // "Save As" becomes "Save &As".
        for (int pass = 0; pass < 2 && button.mnemonic == -1; ++pass) {
            for (qsizetype i = 0; i < shown.size(); ++i) {
                const bool startsWord = i == 0 || shown.at(i - 1).isSpace();
                if ((pass == 1 || startsWord) && take(shown, i)) {
                    button.mnemonic = i;
                    break;
                }
            }
        }
    }
    QStringList result;
    for (const Marked &button : buttons)
        result.append(withMnemonicAt(button.shown, button.mnemonic));
    return result;
}

void giveDistinctMnemonics(const QList<QAbstractButton *> &buttons)
{
    QStringList texts;
    for (const QAbstractButton *button : buttons)
        texts.append(button->text());
    texts = withDistinctMnemonics(texts);
    for (qsizetype i = 0; i < buttons.size(); ++i)
        buttons.at(i)->setText(texts.at(i));
}

} // namespace tarn

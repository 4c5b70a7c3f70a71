#pragma once

#include "TarnTunnel/model/ProfileImport.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tarn {

// The import's question for an entry whose profile is stored already: Replace (1), Skip (0, the default and the
// Escape answer) or Keep Both (-1002), and a box that applies the answer to the rest of the import. Window-modal on
// the main window; without one, application-modal.
class ImportingAlertDialog : public QDialog, public ImportingAlert
{
    Q_OBJECT

public:
    explicit ImportingAlertDialog(QWidget *window = nullptr);

    // Shows `question` (plain text: it names an entry of the imported file) and gives the chosen code.
    int runModal(const QString &question) override;
    bool applyToAll() const override;

    // The parts, for whoever drives the dialog without a user.
    QLabel *questionLabel() const { return m_question; }
    QCheckBox *applyToAllBox() const { return m_applyToAll; }
    QPushButton *replaceButton() const { return m_replace; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *keepBothButton() const { return m_keepBoth; }

    // Makes the import ask with this dialog on `window` (the main window; application-modal once it is gone).
    static void install(QWidget *window);

private:
    QPointer<QWidget> m_window;
    QLabel *m_question = nullptr;
    QCheckBox *m_applyToAll = nullptr;
    QPushButton *m_replace = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_keepBoth = nullptr;
};

} // namespace tarn

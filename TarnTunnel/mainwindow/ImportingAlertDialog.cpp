/*
 * Builds the import's question about an entry whose profile already exists, and makes the import
 * ask with it. The constructor lays out a warning icon, the wrapped question, the apply-to-all box
 * and three buttons, and each button ends the dialog with its ImportingAlert code. runModal fills
 * in the question and runs the dialog as a sheet on the window given at construction. The import
 * then reads applyToAll from the same dialog. install gives the import a factory that builds a new
 * dialog on that window each time one is needed.
 */
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"

#include "MiscWidgets/Alerts.h"
#include "MiscWidgets/Mnemonics.h"
#include "TarnTunnel/model/Localized.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tarn {

namespace {

// Wide enough for the question about a long profile name on two or three lines.
constexpr int questionWidthInCharacters = 56;

} // namespace

ImportingAlertDialog::ImportingAlertDialog(QWidget *window)
    : QDialog(window)
    , m_window(window)
{
    setWindowTitle(QGuiApplication::applicationDisplayName());

    auto *icon = new QLabel(this);
    // The style's own message-box warning icon, at its own message-box size, so the dialog looks
    // like the platform's other alerts.
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    m_question = new QLabel(this);
    m_question->setObjectName(QStringLiteral("question"));
    m_question->setTextFormat(Qt::PlainText);
    m_question->setWordWrap(true);
    // The width is a count of average characters in the dialog's font: at 7 pixels per character,
    // 56 characters give at least 392 pixels.
    m_question->setMinimumWidth(fontMetrics().averageCharWidth() * questionWidthInCharacters);
    m_question->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_applyToAll = new QCheckBox(localized("profile.import.replace-alert.apply-to-all"), this);
    m_applyToAll->setObjectName(QStringLiteral("applyToAll"));

    auto *buttons = new QDialogButtonBox(this);
    m_keepBoth = buttons->addButton(localized("profile.import.replace-alert.keep-both"), QDialogButtonBox::ActionRole);
    m_skip = buttons->addButton(localized("profile.import.replace-alert.skip"), QDialogButtonBox::RejectRole);
    m_replace = buttons->addButton(localized("profile.import.replace-alert.replace"), QDialogButtonBox::AcceptRole);
    // With auto-default off, a button that takes the focus does not become the default, so Return
    // stays on Skip whichever button has the focus.
    for (QPushButton *button : {m_keepBoth, m_skip, m_replace})
        button->setAutoDefault(false);
    giveDistinctMnemonics({m_replace, m_skip, m_keepBoth, m_applyToAll});
    // Return and Escape both skip: nothing stored is overwritten by a key pressed in passing.
    m_skip->setDefault(true);
    // Each button ends the dialog with the code it stands for, and runModal returns that code.
    connect(m_replace, &QPushButton::clicked, this, [this] { done(ImportingAlert::replace); });
    connect(m_skip, &QPushButton::clicked, this, [this] { done(ImportingAlert::skip); });
    connect(m_keepBoth, &QPushButton::clicked, this, [this] { done(ImportingAlert::keepBoth); });

    auto *text = new QVBoxLayout;
    text->addWidget(m_question);
    text->addSpacing(6);
    text->addWidget(m_applyToAll);
    auto *body = new QHBoxLayout;
    body->addWidget(icon, 0, Qt::AlignTop);
    body->addSpacing(10);
    body->addLayout(text, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int ImportingAlertDialog::runModal(const QString &question)
{
    m_question->setText(question);
    // Skip starts with the focus, matching the default, so the safe answer is also the focused
    // one.
    m_skip->setFocus();
    // Escape and closing the window reject, which is the Skip code.
    return runModalSheet(*this, m_window);
}

bool ImportingAlertDialog::applyToAll() const
{
    return m_applyToAll->isChecked();
}

void ImportingAlertDialog::install(QWidget *window)
{
    // The factory holds the window weakly: once the window is deleted, guarded.data() is null and
    // each later dialog is made without a parent window.
    const QPointer<QWidget> guarded(window);
    setImportingAlertFactory([guarded]() -> std::unique_ptr<ImportingAlert> {
        return std::make_unique<ImportingAlertDialog>(guarded.data());
    });
}

} // namespace tarn

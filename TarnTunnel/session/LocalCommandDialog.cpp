/*
 * Builds the local-command question and turns its closing into one answered signal. The
 * constructor lays out the plain-text message, a read-only fixed-font list of the options, and Run
 * and Cancel buttons. done() emits answered once and schedules deletion.
 * LocalCommandDialogConfirmation creates one dialog per request and forwards that signal to the
 * caller's answer.
 */
#include "TarnTunnel/session/LocalCommandDialog.h"

#include "Misc/ShownText.h"
#include "TarnTunnel/model/Localized.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

namespace tarn {

LocalCommandDialog::LocalCommandDialog(const LocalCommandConfirmation::Request &request)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(localized("ssh.local-command.title"));
    if (qApp && !QApplication::windowIcon().isNull())
        setWindowIcon(QApplication::windowIcon());
    // Non-modal, so other windows and other open questions stay usable while this one waits.
    setModal(false);

    auto *layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    // The profile's name came from outside with the values: never rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setText(formatted(localized("ssh.local-command.message"), {shownText(request.profileName)}));
    layout->addWidget(m_message);

    QStringList lines;
    for (const LocalCommandOption &option : request.options)
        lines.append(displayText(option));
    m_options = new QPlainTextEdit(this);
    m_options->setReadOnly(true);
    m_options->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A long command without blanks still shows whole.
    m_options->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_options->setPlainText(lines.join(u'\n'));
    // Wide enough for a typical ProxyCommand on one line.
    m_options->setMinimumWidth(QFontMetrics(m_options->font()).horizontalAdvance(QString(64, u'x'))
                               + 2 * m_options->frameWidth() + 8);
    layout->addWidget(m_options);

    auto *buttons = new QDialogButtonBox(this);
    m_run = buttons->addButton(localized("ssh.local-command.run"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(localized("common.action.cancel"), QDialogButtonBox::RejectRole);
    // Run never becomes the default when it takes focus, so Return answers Cancel.
    m_run->setAutoDefault(false);
    m_cancel->setDefault(true);
    m_cancel->setAutoDefault(true);
    layout->addWidget(buttons);
    connect(m_run, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_cancel->setFocus();
}

void LocalCommandDialog::present()
{
    show();
    raise();
    activateWindow();
}

void LocalCommandDialog::done(int result)
{
    QDialog::done(result);
    // done can be reached again, for example by a close after accept; the flag keeps answered to
    // one emission and deleteLater to one call.
    if (m_answered)
        return;
    m_answered = true;
    emit answered(result == QDialog::Accepted);
    deleteLater();
}

void LocalCommandDialogConfirmation::ask(const Request &request, Answer answer)
{
    auto *dialog = new LocalCommandDialog(request);
    // The dialog is the connection's context, so the handler goes with it when deleteLater
    // destroys it; an empty answer is skipped.
    QObject::connect(dialog, &LocalCommandDialog::answered, dialog, [answer = std::move(answer)](bool run) {
        if (answer)
            answer(run);
    });
    dialog->present();
}

} // namespace tarn

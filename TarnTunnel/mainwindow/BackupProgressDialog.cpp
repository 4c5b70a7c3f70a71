#include "TarnTunnel/mainwindow/BackupProgressDialog.h"

#include "TarnTunnel/model/Localized.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace tarn {

namespace {

// Wide enough for a step naming a long file on one line.
constexpr int widthInCharacters = 52;

// How often the window looks again whether the question in front of it has been answered.
constexpr std::chrono::milliseconds askingRecheck{100};

} // namespace

BackupProgressDialog::BackupProgressDialog(QWidget *window, const QString &title, std::function<void()> cancel,
                                           std::chrono::milliseconds delay)
    : QDialog(window)
    , m_cancelWork(std::move(cancel))
{
    setObjectName(QStringLiteral("backupProgress"));
    setWindowTitle(title);
    setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    m_step = new QLabel(this);
    m_step->setObjectName(QStringLiteral("step"));
    m_step->setTextFormat(Qt::PlainText);
    m_step->setMinimumWidth(fontMetrics().averageCharWidth() * widthInCharacters);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0);

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(localized("common.action.cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Return and Escape both cancel: the only answer the window has.
    m_cancel->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &BackupProgressDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_step);
    layout->addWidget(m_bar);
    layout->addSpacing(6);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    if (delay.count() <= 0)
        show();
    else
        QTimer::singleShot(delay, this, &BackupProgressDialog::showUnlessAsking);
    m_cancel->setFocus();
}

void BackupProgressDialog::showUnlessAsking()
{
    // A question of the work (a duplicate to replace or not) keeps the front: the window comes once it is answered.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != this) {
        QTimer::singleShot(askingRecheck, this, &BackupProgressDialog::showUnlessAsking);
        return;
    }
    show();
    m_cancel->setFocus();
}

void BackupProgressDialog::setStep(const QString &text, qint64 done, qint64 total, bool cancellable)
{
    m_step->setText(text);
    if (total <= 0) {
        m_bar->setRange(0, 0);
    } else {
        // A bar counts in int: bytes of a large file are shown in coarser units.
        qint64 scale = 1;
        while (total / scale > std::numeric_limits<int>::max())
            scale *= 1024;
        m_bar->setRange(0, int(total / scale));
        m_bar->setValue(int(std::clamp<qint64>(done, 0, total) / scale));
    }
    m_cancel->setEnabled(cancellable);
}

void BackupProgressDialog::reject()
{
    if (!m_cancel->isEnabled())
        return;
    m_cancel->setEnabled(false);
    if (m_cancelWork)
        m_cancelWork();
}

} // namespace tarn

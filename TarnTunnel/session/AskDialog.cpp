#include "TarnTunnel/session/AskDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarn {

namespace {

constexpr int leastWidth = 420;
constexpr int leastWidthInCharacters = 60;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Server-chosen text must never be read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

AskDialog::AskDialog(const AskDialogContent &content)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(content.title);
    if (qApp && !QApplication::windowIcon().isNull())
        setWindowIcon(QApplication::windowIcon());
    setModal(false);

    auto *layout = new QVBoxLayout(this);
    if (!content.tunnel.isEmpty()) {
        m_tunnel = plainLabel(content.tunnel, this);
        QFont bold = m_tunnel->font();
        bold.setBold(true);
        m_tunnel->setFont(bold);
        layout->addWidget(m_tunnel);
    }
    m_message = plainLabel(content.message, this);
    layout->addWidget(m_message);

    if (content.fieldTitle) {
        auto *form = new QFormLayout;
        m_fieldLabel = plainLabel(*content.fieldTitle, this);
        m_field = new QLineEdit(this);
        m_field->setEchoMode(content.secureField ? QLineEdit::Password : QLineEdit::Normal);
        if (content.secureField)
            m_field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        m_fieldLabel->setBuddy(m_field);
        form->addRow(m_fieldLabel, m_field);
        layout->addLayout(form);
    }
    if (content.rememberTitle) {
        m_remember = new QCheckBox(*content.rememberTitle, this);
        m_remember->setChecked(content.rememberChecked);
        layout->addWidget(m_remember);
    }

    auto *buttons = new QDialogButtonBox(this);
    m_alternateButton = buttons->addButton(content.alternateButtonTitle, QDialogButtonBox::RejectRole);
    m_defaultButton = buttons->addButton(content.defaultButtonTitle, QDialogButtonBox::AcceptRole);
    m_defaultButton->setDefault(true);
    m_defaultButton->setAutoDefault(true);
    m_alternateButton->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(m_defaultButton, &QPushButton::clicked, this, [this] {
        m_pressed = Button::Default;
        accept();
    });
    connect(m_alternateButton, &QPushButton::clicked, this, [this] {
        m_pressed = Button::Alternate;
        reject();
    });

    // Wide enough for a typical prompt (a key path, a host key question) on one or two lines: a wrapped label
    // alone would settle far narrower and break paths apart.
    setMinimumWidth(std::max(leastWidth, fontMetrics().averageCharWidth() * leastWidthInCharacters));

    if (m_field)
        m_field->setFocus();
    else
        m_defaultButton->setFocus();
}

AskDialog::~AskDialog()
{
    if (m_field) {
        // Leave as little of an answer in memory as the widget lets us.
        m_field->clear();
    }
}

void AskDialog::present()
{
    // Wrapped labels need the height for the width the window really gets, which the first sizing of a window
    // does not always give: a long host key question would be cut off at the bottom.
    adjustSize();
    if (QLayout *box = layout(); box && box->hasHeightForWidth()) {
        const int needed = box->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
    show();
    raise();
    activateWindow();
}

void AskDialog::withdraw()
{
    m_finished = true;
    disconnect(this, &AskDialog::responded, nullptr, nullptr);
    hide();
    deleteLater();
}

void AskDialog::done(int result)
{
    QDialog::done(result);
    if (m_finished)
        return;
    m_finished = true;
    Response response;
    response.button = m_pressed;
    if (m_pressed == Button::Default) {
        response.text = m_field ? m_field->text() : QString();
        response.remember = m_remember && m_remember->isChecked();
    }
    if (m_field)
        m_field->clear();
    emit responded(response);
    deleteLater();
}

} // namespace tarn

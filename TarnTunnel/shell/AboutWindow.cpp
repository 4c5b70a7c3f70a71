/*
 * Builds and shows the About dialog. AboutTexts::of turns bundle values into labelled lines and
 * drops any whose value is absent or empty. The constructor stacks those lines under the icon and
 * display name, hides the empty ones, and sizes the dialog to a fixed width. showShared keeps a
 * single dialog in a static QPointer; because the dialog deletes itself on close, the pointer goes
 * null and the next call builds a new dialog.
 */
#include "TarnTunnel/shell/AboutWindow.h"

#include "Misc/BundleConstants.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tarn {

namespace {

QString labelled(const std::function<QString(const char *key)> &label, const char *key, const QString &separator,
                 const std::optional<QString> &value)
{
    // An absent or empty value gives an empty string, not a bare label such as "Release Date: ",
    // so line() hides that row.
    if (!value || value->isEmpty())
        return {};
    return label(key) + separator + *value;
}

QPointer<AboutWindow> &sharedWindow()
{
    // QPointer goes null when the dialog is deleted on close, so shared() can return nullptr.
    static QPointer<AboutWindow> window;
    return window;
}

QLabel *line(QWidget *parent, const char *name, const QString &text, qreal scale = 1.0, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Plain text keeps bundle strings from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    // A hidden label takes no room in the layout or in the computed height.
    label->setHidden(text.isEmpty());
    return label;
}

} // namespace

AboutTexts AboutTexts::of(const Bundle &bundle, const QString &thanks,
                          const std::function<QString(const char *key)> &label)
{
    return {
        labelled(label, "about.app.version", QStringLiteral(" "), bundle.shortVersionString()),
        labelled(label, "about.app.release-date", QStringLiteral(" "),
                 bundle.string(QLatin1String(Bundle::releaseDateKey))),
        bundle.string(QLatin1String(Bundle::copyrightKey)).value_or(QString()),
        labelled(label, "about.app.special-thanks", QStringLiteral("\n"), thanks),
    };
}

AboutTexts AboutTexts::application()
{
    return of(Bundle::main(), QString::fromUtf8(bundle::specialThanks), &localizedKey);
}

AboutWindow::AboutWindow(const AboutTexts &texts, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutWindow"));
    setWindowTitle(appDisplayName());
    setAttribute(Qt::WA_DeleteOnClose);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setAlignment(Qt::AlignHCenter);
    // The application's icon once the program has set one; without one the line is left out.
    const QIcon appIcon = QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(96, 96));
    icon->setHidden(appIcon.isNull());

    m_version = line(this, "aboutVersion", texts.version);
    m_releaseDate = line(this, "aboutReleaseDate", texts.releaseDate);
    m_copyright = line(this, "aboutCopyright", texts.copyright, 0.9);
    m_specialThanks = line(this, "aboutSpecialThanks", texts.specialThanks, 0.9);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(6);
    layout->addWidget(icon);
    layout->addSpacing(6);
    layout->addWidget(line(this, "aboutName", appDisplayName(), 1.6, true));
    layout->addWidget(m_version);
    layout->addWidget(m_releaseDate);
    layout->addSpacing(10);
    layout->addWidget(m_copyright);
    layout->addWidget(m_specialThanks);
    // A fixed width; the height follows the wrapped lines.
    constexpr int width = 380;
    // The height is measured only after every row is added and wrapped at 380 pixels.
    setFixedSize(width, layout->totalHeightForWidth(width));
}

AboutWindow *AboutWindow::shared()
{
    return sharedWindow();
}

AboutWindow *AboutWindow::showShared()
{
    QPointer<AboutWindow> &window = sharedWindow();
    // A new dialog is made only when none exists or the last one was closed.
    if (!window)
        window = new AboutWindow;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace tarn

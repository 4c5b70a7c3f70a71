#include "MiscWidgets/BezelNotification.h"

#include "Misc/Dispatch/MainQueue.h"

#include <QEventLoop>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tarn {

namespace {

constexpr int cornerRadius = 10;
constexpr int textMargin = 10;
constexpr qreal textPointSize = 18;
// About one frame of a 60 Hz screen.
constexpr dispatch::Duration frameInterval{16};

// The bezel's body: a translucent rounded rectangle in the window colour, the label on top.
class BezelView : public QWidget
{
public:
    explicit BezelView(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("bezelNotification"));
        // A notice, never a target: clicks reach what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.92f);
        QColor edge = palette().color(QPalette::Mid);
        edge.setAlphaF(0.6f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(path, fill);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(path);
    }
};

} // namespace

BezelNotification::BezelNotification(QWidget *window, const QString &text,
                                     std::optional<dispatch::Duration> dismissInterval)
    : m_dismissInterval(dismissInterval)
{
    Q_ASSERT(window);
    m_overlay = new BezelView(window->window());
    m_label = new QLabel(m_overlay);
    m_label->setObjectName(QStringLiteral("bezelText"));
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPointSizeF(textPointSize);
    m_label->setFont(font);
    auto *layout = new QVBoxLayout(m_overlay);
    layout->setContentsMargins(textMargin, textMargin, textMargin, textMargin);
    layout->setSizeConstraint(QLayout::SetFixedSize); // the size of the text plus the margins
    layout->addWidget(m_label);
    m_effect = new QGraphicsOpacityEffect(m_overlay);
    m_effect->setOpacity(0);
    m_overlay->setGraphicsEffect(m_effect);
    m_overlay->hide();
    setString(text);
}

BezelNotification::~BezelNotification()
{
    m_animationTimer.stop();
    m_fadeOutTimer.stop();
    if (m_modalLoop)
        m_modalLoop->exit(0);
    delete m_overlay.data();
}

QString BezelNotification::string() const
{
    return m_label->text();
}

void BezelNotification::setString(const QString &text)
{
    m_label->setText(text);
    m_overlay->adjustSize();
}

bool BezelNotification::isVisible() const
{
    return m_overlay && m_overlay->isVisible() && m_effect->opacity() != 0;
}

double BezelNotification::opacity() const
{
    return m_effect->opacity();
}

QWidget *BezelNotification::widget() const
{
    return m_overlay;
}

void BezelNotification::show(Completion completion)
{
    const bool onScreen = isVisible();
    startShow(std::move(completion));
    if (!onScreen)
        placeCentred();
}

void BezelNotification::show(Location location, QWidget *reference, Completion completion)
{
    Q_ASSERT(reference);
    startShow(std::move(completion));
    place(location, reference);
}

void BezelNotification::startShow(Completion completion)
{
    m_fadeOutTimer.stop();
    if (m_previousShowSession)
        m_previousShowSession->cancelled = true;
    m_previousShowSession = std::make_shared<Session>();
    fadeIn(m_previousShowSession, std::move(completion));
    m_overlay->show();
    m_overlay->raise();
}

int BezelNotification::runModal()
{
    auto session = std::make_shared<Session>();
    session->modal = true;
    m_modalSession = session;
    if (!m_overlay->isVisible())
        placeCentred();
    fadeIn(session, {});
    m_overlay->show();
    m_overlay->raise();
    QEventLoop loop;
    m_modalLoop = &loop;
    const int response = loop.exec();
    // The bezel may be gone by now (its owner deleted it from inside the loop).
    return response;
}

void BezelNotification::dismiss()
{
    if (m_previousShowSession && !m_previousShowSession->cancelled) {
        m_previousShowSession->cancelled = true;
        fadeOut(m_previousShowSession, {});
    } else if (m_modalSession && !m_modalSession->cancelled) {
        // A modal show has no session of a show; without a dismiss interval this is what ends it.
        fadeOut(m_modalSession, {});
    }
}

void BezelNotification::fadeIn(const SessionPtr &session, Completion completion)
{
    animate(1, m_fadeInDuration, [this, session, completion = std::move(completion)] {
        if (session->cancelled || !m_dismissInterval)
            return;
        m_fadeOutTimer.startOneShot(*m_dismissInterval, [this, session, completion] {
            if (!session->cancelled)
                fadeOut(session, completion);
        });
    });
}

void BezelNotification::fadeOut(SessionPtr session, Completion completion)
{
    session->cancelled = true;
    if (session == m_modalSession)
        m_modalSession.reset();
    setOpacity(1);
    animate(0, m_fadeOutDuration, [this, session, completion = std::move(completion)] {
        if (session->modal && m_modalLoop) {
            m_modalLoop->exit(0);
            m_modalLoop = nullptr;
        }
        if (completion)
            completion();
    });
}

void BezelNotification::animate(double target, dispatch::Duration duration, std::function<void()> finished)
{
    // A fade replaced before its end still reports at its own end time (a fade-out's completion runs, a modal loop
    // ends); the opacity follows the new fade from now on.
    if (m_animationFinished) {
        const auto elapsed = std::chrono::duration_cast<dispatch::Duration>(dispatch::MainQueue::clock().now()
                                                                           - m_animationStart);
        dispatch::MainQueue::after(std::max(dispatch::Duration(0), m_animationDuration - elapsed), m_overlay,
                                   std::exchange(m_animationFinished, {}));
    }
    m_animationTimer.stop();
    m_animationStart = dispatch::MainQueue::clock().now();
    m_animationDuration = duration;
    m_animationFrom = m_effect->opacity();
    m_animationTo = target;
    m_animationFinished = std::move(finished);
    step();
}

void BezelNotification::step()
{
    const auto elapsed =
        std::chrono::duration_cast<dispatch::Duration>(dispatch::MainQueue::clock().now() - m_animationStart);
    if (elapsed >= m_animationDuration) {
        setOpacity(m_animationTo);
        auto finished = std::exchange(m_animationFinished, {});
        if (finished)
            finished(); // may start the next fade or delete this
        return;
    }
    const double fraction = double(elapsed.count()) / double(m_animationDuration.count());
    setOpacity(m_animationFrom + (m_animationTo - m_animationFrom) * fraction);
    m_animationTimer.startOneShot(std::min(frameInterval, m_animationDuration - elapsed), [this] { step(); });
}

void BezelNotification::setOpacity(double opacity)
{
    m_effect->setOpacity(opacity);
}

void BezelNotification::placeCentred()
{
    QWidget *host = m_overlay->parentWidget();
    const QSize size = m_overlay->size();
    // Like a window's standard centring: a little above the middle.
    const int x = (host->width() - size.width()) / 2;
    const int y = std::max(0, (host->height() - size.height()) / 2 - host->height() / 6);
    m_overlay->move(x, y);
}

void BezelNotification::adoptHost(QWidget *window)
{
    if (m_overlay->parentWidget() == window)
        return;
    const bool shown = m_overlay->isVisible();
    m_overlay->setParent(window);
    if (shown)
        m_overlay->show();
}

void BezelNotification::place(Location location, QWidget *reference)
{
    // A main window's content is its central widget, below the menu bar and above the status bar.
    if (auto *main = qobject_cast<QMainWindow *>(reference); main && main->centralWidget())
        reference = main->centralWidget();
    adoptHost(reference->window());
    m_overlay->raise();
    const QRect r(reference->mapTo(reference->window(), QPoint(0, 0)), reference->size());
    const int w = m_overlay->width();
    const int h = m_overlay->height();
    // The placements measured from the reference's bottom-left corner, turned to the host's top-left origin.
    QPoint origin;
    switch (location) {
    case Location::topRight:
        origin = QPoint(r.x() + r.width() - edgeDistance - w, r.y() + edgeDistance);
        break;
    case Location::center:
        origin = QPoint(r.x() + r.width() / 2 - w / 2, r.y() + r.height() / 2 - h / 2);
        break;
    case Location::bottomCenter:
        // The bottom edge lies its own height plus the distance above the reference's bottom.
        origin = QPoint(r.x() + r.width() / 2 - w / 2, r.y() + r.height() - edgeDistance - 2 * h);
        break;
    }
    m_overlay->move(origin);
}

} // namespace tarn

#pragma once

#include "Misc/Dispatch/Clock.h"
#include "Misc/Dispatch/Timer.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QGraphicsOpacityEffect;
class QLabel;
class QWidget;

namespace tarn {

// A line of text that fades in over a window ("bezel"), optionally fades out again after a fixed interval, and can
// also run modally until it has faded out. It is an overlay child of its host window (a window of its own could
// neither be placed nor faded on Wayland), drawn as a translucent rounded rectangle sized to the text. Fades and
// the dismiss timer run on the main queue's clock. Main thread only.
class BezelNotification
{
public:
    enum class Location { topRight, center, bottomCenter };
    using Completion = std::function<void()>;

    static constexpr dispatch::Duration defaultFadeInDuration{100};
    static constexpr dispatch::Duration defaultFadeOutDuration{500};
    // Distance from the reference's edges for the placements that keep one.
    static constexpr int edgeDistance = 20;

    // Over `window` (its top-level window is the host) until a placement names another; `dismissInterval` absent
    // leaves every show up until dismiss().
    BezelNotification(QWidget *window, const QString &text,
                      std::optional<dispatch::Duration> dismissInterval = std::nullopt);
    // Takes the overlay away.
    ~BezelNotification();
    BezelNotification(const BezelNotification &) = delete;
    BezelNotification &operator=(const BezelNotification &) = delete;

    QString string() const;
    void setString(const QString &text);

    std::optional<dispatch::Duration> dismissInterval() const { return m_dismissInterval; }

    // Shows the bezel; it is centred on its host, a little above the middle, unless it is on screen already, when it
    // keeps its place. `completion` runs once this show's own automatic fade-out has finished (never for a show
    // without dismiss interval, one ended by dismiss(), or one replaced by a newer show before its timer fired).
    void show(Completion completion = {});
    // Shows the bezel over `reference`'s window, placed relative to `reference` (a main window's central widget).
    void show(Location location, QWidget *reference, Completion completion = {});
    // Shows the bezel and returns once it has faded out (after the dismiss interval, or at dismiss() when it has
    // none). Events go on meanwhile. Gives 0.
    int runModal();
    // Starts the fade-out of the current show (the modal one included), if any and not already fading out.
    void dismiss();

    // Shown and not fully faded.
    bool isVisible() const;
    double opacity() const;

    // The overlay itself (for placement checks and pictures).
    QWidget *widget() const;

private:
    struct Session
    {
        bool cancelled = false;
        bool modal = false;
    };
    using SessionPtr = std::shared_ptr<Session>;

    void startShow(Completion completion);
    void fadeIn(const SessionPtr &session, Completion completion);
    void fadeOut(SessionPtr session, Completion completion);
    // Moves the opacity to `target` over `duration`, then calls `finished`; replaces a fade under way.
    void animate(double target, dispatch::Duration duration, std::function<void()> finished);
    void step();
    void setOpacity(double opacity);
    void placeCentred();
    void place(Location location, QWidget *reference);
    void adoptHost(QWidget *window);

    QPointer<QWidget> m_overlay;
    QLabel *m_label = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    std::optional<dispatch::Duration> m_dismissInterval;
    dispatch::Duration m_fadeInDuration = defaultFadeInDuration;
    dispatch::Duration m_fadeOutDuration = defaultFadeOutDuration;
    SessionPtr m_previousShowSession;
    SessionPtr m_modalSession;
    dispatch::Timer m_fadeOutTimer;

    // The fade under way.
    dispatch::Timer m_animationTimer;
    dispatch::TimePoint m_animationStart;
    dispatch::Duration m_animationDuration{0};
    double m_animationFrom = 0;
    double m_animationTo = 0;
    std::function<void()> m_animationFinished;

    QEventLoop *m_modalLoop = nullptr;
};

} // namespace tarn

/*
 * Tells whether the application looks dark, and keeps item-view selections fully highlighted in
 * inactive windows. Both work through event filters. A watcher created on first use caches the
 * darkness and reads it again at each application palette change. A helper owned by each view
 * rewrites the view's inactive highlight colours after each palette change of that view.
 */
#include "MiscWidgets/Appearance.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPalette>

namespace tarn {

namespace {

bool paletteIsDark()
{
    return isDarkBackground(QGuiApplication::palette().color(QPalette::Window));
}

// Keeps the answer, reading it again at each change of the application's palette.
class AppearanceWatcher : public QObject
{
public:
    AppearanceWatcher()
        : m_dark(paletteIsDark())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool isDark() const { return m_dark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
            m_dark = paletteIsDark();
        return false;
    }

private:
    bool m_dark;
};

// Copies the active selection colours into the inactive group, again after every palette change of the view.
class UnemphasizedSelection : public QObject
{
public:
    explicit UnemphasizedSelection(QAbstractItemView *view)
        : QObject(view)
        , m_view(view)
    {
        apply();
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::PaletteChange && !m_applying)
            apply();
        return false;
    }

private:
    void apply()
    {
        QPalette palette = m_view->palette();
        for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
            palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
        m_applying = true;
        // The flag keeps the PaletteChange that this setPalette sends from calling apply() again
        // and looping.
        m_view->setPalette(palette);
        m_applying = false;
    }

    QAbstractItemView *m_view;
    bool m_applying = false;
};

} // namespace

bool isDarkBackground(const QColor &window)
{
    // Lightness runs from 0 to 255, so 128 splits it in half; a mid grey of lightness 127 counts
    // as dark.
    return window.lightness() < 128;
}

bool isDarkAppearance()
{
    // Created on the first call and never deleted, so its filter stays installed for the rest of
    // the application's life.
    static AppearanceWatcher *watcher = new AppearanceWatcher;
    return watcher->isDark();
}

void setUnemphasizedSelection(QAbstractItemView *view)
{
    new UnemphasizedSelection(view);
}

} // namespace tarn

#pragma once

#include "Misc/Bundle.h"

#include <QDialog>

#include <functional>

class QLabel;

namespace tarn {

// The About window's lines; an empty one is not shown.
struct AboutTexts
{
    QString version;       // "Version:" and the short version
    QString releaseDate;   // "Release Date:" and the release date as written
    QString copyright;     // the copyright line
    QString specialThanks; // "Special Thanks:", a line feed, the names

    // From `bundle` and the names `thanks`; `label` gives the text of a catalogue key.
    static AboutTexts of(const Bundle &bundle, const QString &thanks,
                         const std::function<QString(const char *key)> &label);
    // Those of the running program.
    static AboutTexts application();
};

// The About window: the application's icon and display name, its version, release date, copyright and the people
// thanked. One at a time, deleted when closed. Main thread only.
class AboutWindow : public QDialog
{
    Q_OBJECT

public:
    explicit AboutWindow(const AboutTexts &texts = AboutTexts::application(), QWidget *parent = nullptr);

    // Shows the window, or raises the one already open; gives it.
    static AboutWindow *showShared();
    static AboutWindow *shared();

    QLabel *versionLabel() const { return m_version; }
    QLabel *releaseDateLabel() const { return m_releaseDate; }
    QLabel *copyrightLabel() const { return m_copyright; }
    QLabel *specialThanksLabel() const { return m_specialThanks; }

private:
    QLabel *m_version;
    QLabel *m_releaseDate;
    QLabel *m_copyright;
    QLabel *m_specialThanks;
};

} // namespace tarn

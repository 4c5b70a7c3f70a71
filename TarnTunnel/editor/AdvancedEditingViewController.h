#pragma once

#include "TarnTunnel/editor/SSHOptionsModel.h"

#include <QModelIndex>
#include <QTreeView>
#include <QWidget>

#include <optional>

class QSplitter;
class QTextBrowser;

namespace tarn {

class ClickedRowTracker;
class Profile;
class AdvancedEditingViewController;

// The options outline: Delete and Backspace remove the options of the action rows while no line editor is open
// (an open editor keeps its own keys; inside the main window Edit ▸ Delete reaches the tab through its EditTarget).
class SSHOptionsTreeView : public QTreeView
{
public:
    explicit SSHOptionsTreeView(AdvancedEditingViewController *controller);

    // A line editor is open on a value.
    bool isEditingValue() const { return state() == EditingState; }

    // The width that shows every option's name. The name column takes it while the values keep room to be read;
    // in a narrower outline the names give way (down to half the width) and elide, so no value is pushed out of
    // sight.
    void setFittedOptionWidth(int width);
    // The width at which every name shows whole beside room for its value.
    int readableWidth() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The value cell of the option after (`forward`) or before `from` on screen that takes an edit; invalid when
    // none does.
    QModelIndex nextValueCell(const QModelIndex &from, bool forward) const;
    // Opens the value of the option at `index`: its line editor, or the keyboard and the list of its pop-up.
    void editValue(const QModelIndex &index);
    int valueRoom() const;
    void fitColumns();

    AdvancedEditingViewController *m_controller;
    int m_fittedOptionWidth = 0;
};

// The editor's advanced tab: every ssh option of the catalogue in an outline (name and value), edited in place by a
// line editor (text), a digits-only line editor (number) or a pop-up of the candidates (choice), beside a pane with
// the selected option's help. Every edit goes straight into the profile's options; saving is the editor's.
// Options that the catalogue's groups do not list are never shown, changed or removed here.
class AdvancedEditingViewController : public QWidget
{
    Q_OBJECT

public:
    // Uses `config` (the application's catalogue unless given) for the whole life of the tab.
    explicit AdvancedEditingViewController(QWidget *parent = nullptr, const SSHClientConfig *config = nullptr);
    ~AdvancedEditingViewController() override;

    Profile *profile() const { return m_profile; }
    // A profile reads its values into the outline at once; none only forgets the profile.
    void setProfile(Profile *profile);
    // The default help in the given appearance, then the values again.
    void reloadOptions(bool dark);

    SSHOptionsModel &model() { return m_model; }
    SSHOptionsTreeView &treeView() { return *m_tree; }
    QTextBrowser &helpView() { return *m_help; }

    // The rows Delete acts on: the clicked row when it is not selected, else the selected rows, in display order.
    QList<QModelIndex> actionIndexes() const;
    // Removes the options of the action rows from the profile; group and spacer rows change nothing.
    void deleteActionRows();

    // What an editor commits for the option of `index`: a choice stores its candidate as it is (also when equal to
    // the stored one); a text or number is checked as ssh would read it, and a value left empty or blank removes
    // the option. A value ssh would refuse is not stored: the help pane says why.
    void chooseCandidate(const QModelIndex &index, const QString &candidate);
    void commitText(const QModelIndex &index, const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeHelp();
    void onDoubleClicked(const QModelIndex &index);
    void showHelpForSelection();
    void showHelp(const QString &markdown);
    void storeOption(const QModelIndex &index, const std::optional<QString> &value);
    void refreshFromProfile();
    void openChoiceEditors();
    void fitOptionColumn();
    void syncEditors(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    const SSHClientConfig &m_config;
    SSHOptionsModel m_model;
    Profile *m_profile = nullptr;
    QSplitter *m_splitter;
    SSHOptionsTreeView *m_tree;
    QTextBrowser *m_help;
    ClickedRowTracker *m_clicked;
    bool m_helpMoved = false;
};

} // namespace tarn

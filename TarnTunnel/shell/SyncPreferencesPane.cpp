#include "TarnTunnel/shell/SyncPreferencesPane.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShellString.h"
#include "MiscWidgets/Alerts.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarn {

SyncPreferencesPane::SyncPreferencesPane(TarnPreferences &preferences, TarnSync &sync, QWidget *parent)
    : QWidget(parent),
      m_preferences(preferences),
      m_sync(sync),
      m_serviceType(new QComboBox(this)),
      m_folderRow(new QWidget(this)),
      m_folderPath(new QLabel(m_folderRow)),
      m_lastSynced(new QLabel(this)),
      m_problem(new QLabel(this)),
      m_wallAtCreation(QDateTime::currentDateTimeUtc()),
      m_clockAtCreation(dispatch::MainQueue::clock().now())
{
    setObjectName(QStringLiteral("syncPreferences"));
    m_serviceType->setObjectName(QStringLiteral("syncServiceType"));
    m_folderPath->setObjectName(QStringLiteral("syncFolderPath"));
    m_folderPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lastSynced->setObjectName(QStringLiteral("lastSynced"));
    m_lastSynced->setForegroundRole(QPalette::PlaceholderText);
    m_problem->setObjectName(QStringLiteral("syncProblem"));
    m_problem->setWordWrap(true);

    auto *folderLayout = new QHBoxLayout(m_folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->addWidget(new QLabel(localized("sync.folder.label"), m_folderRow));
    folderLayout->addWidget(m_folderPath, 1);

    auto *serviceRow = new QHBoxLayout;
    serviceRow->addWidget(new QLabel(localized("sync.service.label"), this));
    serviceRow->addWidget(m_serviceType);
    serviceRow->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(serviceRow);
    layout->addWidget(m_folderRow);
    layout->addWidget(m_lastSynced);
    layout->addWidget(m_problem);
    layout->addStretch(1);

    connect(m_serviceType, &QComboBox::activated, this, &SyncPreferencesPane::changeSyncServiceType);
    connect(&m_preferences, &TarnPreferences::syncServiceFolderURLChanged, this,
            &SyncPreferencesPane::updateFolderPath);
    connect(&m_sync, &TarnSync::problemChanged, this, &SyncPreferencesPane::updateProblem);
    updateFolderPath();
    resetServiceType();
    // Ticks while the pane exists, shown or not; the pane's end stops it.
    updateLastSyncedMoment();
    m_refresh.startRepeating(refreshInterval, [this] { updateLastSyncedMoment(); });
}

SyncPreferencesPane::~SyncPreferencesPane() = default;

void SyncPreferencesPane::setFolderChooser(std::function<std::optional<QString>()> chooser)
{
    m_folderChooser = std::move(chooser);
}

bool SyncPreferencesPane::showsFolderPath() const
{
    return !m_folderRow->isHidden();
}

bool SyncPreferencesPane::showsLastSynced() const
{
    return !m_lastSynced->isHidden();
}

QString SyncPreferencesPane::folderPathText() const
{
    return m_folderPath->text();
}

QString SyncPreferencesPane::lastSyncedText() const
{
    return m_lastSynced->text();
}

bool SyncPreferencesPane::showsProblem() const
{
    return !m_problem->isHidden();
}

QString SyncPreferencesPane::problemText() const
{
    return m_problem->text();
}

QDateTime SyncPreferencesPane::now() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::MainQueue::clock().now()
                                                                               - m_clockAtCreation);
    return m_wallAtCreation.addMSecs(elapsed.count());
}

void SyncPreferencesPane::updateLastSyncedMoment()
{
    const QDateTime last = m_sync.lastSyncTimestamp();
    m_lastSynced->setText(formatted(localized("sync.last-synced.label"),
                                    {last.isValid() ? relativeTimeText(last, now()) : localized("time.relative.never")}));
}

void SyncPreferencesPane::updateProblem()
{
    QString text;
    switch (m_sync.problem()) {
    case SyncProblem::none: break;
    case SyncProblem::folderUnreachable: text = localized("sync.problem.folder-unreachable"); break;
    case SyncProblem::folderNotAnswering: text = localized("sync.problem.folder-not-answering"); break;
    case SyncProblem::failed: text = localized("sync.problem.failed"); break;
    }
    const bool showsProblem = !text.isEmpty() && m_preferences.syncServiceType() == ServiceType::folder;
    m_problem->setText(text);
    m_problem->setHidden(!showsProblem);
    // While syncs fail, the time of an earlier success ("Last synced just now") would read as if they worked.
    m_lastSynced->setHidden(m_shownType == ServiceType::none || showsProblem);
}

void SyncPreferencesPane::updateSyncLayout(ServiceType type)
{
    m_shownType = type;
    m_folderRow->setHidden(type != ServiceType::folder);
    updateProblem();
}

void SyncPreferencesPane::updateFolderPath()
{
    const QUrl folder = m_preferences.syncServiceFolderURL();
    m_folderPath->setText(folder.isEmpty() ? QString() : tildeAbbreviated(folder.toLocalFile()));
}

void SyncPreferencesPane::resetServiceType()
{
    const ServiceType stored = m_preferences.syncServiceType();
    showServiceType(stored);
    updateSyncLayout(stored);
}

void SyncPreferencesPane::showServiceType(ServiceType shown)
{
    // Only what works here is offered. A stored iCloud (from the other platform's preferences) keeps its value and
    // shows as it is while it stays stored, so that the pop-up never claims a service the preferences do not hold.
    const QSignalBlocker blocker(m_serviceType);
    m_serviceType->clear();
    for (ServiceType type : {ServiceType::none, ServiceType::iCloud, ServiceType::folder}) {
        if (type != ServiceType::iCloud || m_preferences.syncServiceType() == ServiceType::iCloud)
            m_serviceType->addItem(syncServiceName(type), int(type));
    }
    m_serviceType->setCurrentIndex(m_serviceType->findData(int(shown)));
}

void SyncPreferencesPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QObject::disconnect(m_syncObservation);
    // The signal may come from a completion on another turn; the text is recomputed on the main queue.
    m_syncObservation = connect(&m_sync, &TarnSync::lastSyncTimestampChanged, this, [self = QPointer(this)] {
        dispatch::MainQueue::async([self] {
            if (self)
                self->updateLastSyncedMoment();
        });
    });
    updateLastSyncedMoment();
}

void SyncPreferencesPane::hideEvent(QHideEvent *event)
{
    QObject::disconnect(m_syncObservation);
    m_syncObservation = {};
    QWidget::hideEvent(event);
}

std::optional<QString> SyncPreferencesPane::chooseFolder()
{
    // The folder layout shows while the panel is open.
    updateSyncLayout(ServiceType::folder);
    if (m_folderChooser)
        return m_folderChooser();
    QFileDialog panel(window());
    panel.setObjectName(QStringLiteral("syncFolderPanel"));
    panel.setWindowTitle(localized("sync.folder.open-panel.title"));
    panel.setLabelText(QFileDialog::Accept, localized("common.action.select"));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setToolTip(localized("sync.folder.open-panel.message"));
    const QUrl current = m_preferences.syncServiceFolderURL();
    panel.setDirectory(current.isEmpty() ? QDir::homePath() : current.toLocalFile());
    // A path typed into the name field is the answer. While it is typed the panel selects each folder its text
    // names on the way (the parent, or "/" before it has read the folders) and answers with the first of them.
    // Until the field has the focus (keys typed the moment the panel opens) each such selection also rewrites the
    // field, and the next keys land after the panel's text: the selection is kept quiet until then. Choosing in the
    // list gives the answer back to the panel.
    QString typedPath;
    auto *list = panel.findChild<QAbstractItemView *>(QStringLiteral("listView"));
    if (auto *name = panel.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        connect(name, &QLineEdit::textEdited, &panel, [&typedPath](const QString &text) { typedPath = text; });
        if (QItemSelectionModel *selection = list ? list->selectionModel() : nullptr) {
            selection->blockSignals(true);
            connect(qApp, &QApplication::focusChanged, &panel,
                    [&panel, selection = QPointer(selection)](QWidget *, QWidget *now) {
                        if (selection && now && panel.isAncestorOf(now))
                            selection->blockSignals(false);
                    });
        }
    }
    if (list)
        connect(list, &QAbstractItemView::pressed, &panel, [&typedPath] { typedPath.clear(); });
    if (runModalSheet(panel, this) != QDialog::Accepted)
        return std::nullopt;
    if (!typedPath.isEmpty()) {
        const QFileInfo folder(panel.directory(), tildeExpanded(typedPath));
        if (folder.isDir())
            return QDir::cleanPath(folder.absoluteFilePath());
    }
    if (panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().constFirst();
}

void SyncPreferencesPane::changeSyncServiceType(int index)
{
    const QVariant tag = m_serviceType->itemData(index);
    if (!tag.isValid())
        return;
    // One change at a time: the pop-up stays off while a chosen folder is checked.
    if (m_changing)
        return;
    m_changing = true;
    m_serviceType->setEnabled(false);
    SyncChangeDialogs dialogs;
    dialogs.confirm = [this](const Alert &question) { return prompter()->ask(question, this) == 0; };
    dialogs.inform = [self = QPointer(this)](const Alert &message) {
        if (self)
            prompter()->ask(message, self);
    };
    dialogs.chooseFolder = [this] { return chooseFolder(); };
    changeSyncService(m_preferences.syncServiceType(), tag.toInt(), dialogs, [self = QPointer(this)](const SyncChange &change) {
        if (self)
            self->finishChange(change);
    });
}

void SyncPreferencesPane::finishChange(const SyncChange &change)
{
    m_changing = false;
    m_serviceType->setEnabled(true);
    apply(change.steps);
    if (change.steps.empty()) {
        resetServiceType();
    } else {
        showServiceType(change.shown);
        updateSyncLayout(change.shown);
    }
}

void SyncPreferencesPane::apply(const std::vector<SyncStep> &steps)
{
    for (const SyncStep &step : steps) {
        switch (step.kind) {
        case SyncStep::Kind::stop:
            m_sync.stop();
            break;
        case SyncStep::Kind::storeType:
            m_preferences.setSyncServiceType(step.type);
            break;
        case SyncStep::Kind::storeFolder:
            m_preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(step.folder));
            break;
        case SyncStep::Kind::start: {
            // The folder as the preferences give it back, as the next start of the program will read it.
            const QUrl folder = m_preferences.syncServiceFolderURL();
            m_sync.start(step.type, folder.isEmpty() ? std::nullopt : std::optional(folder));
            break;
        }
        }
    }
}

} // namespace tarn

#include "TarnTunnel/editor/HostSettingsViewController.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/Color.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShellString.h"
#include "MiscWidgets/ColorConversion.h"
#include "MiscWidgets/Contrast.h"
#include "MiscWidgets/Prompter.h"
#include "MiscWidgets/ReadableFrames.h"
#include "TarnTunnel/editor/AdvancedEditingViewController.h"
#include "TarnTunnel/editor/ConnectionEditingViewController.h"
#include "TarnTunnel/editor/ForwardingRows.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/TagsEdit.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/LocalCommandApprovals.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"

#include <QPointer>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarn {

namespace {

// The colour of the Save (or Create) button's title.
constexpr std::int64_t saveTitleColor = 0x017CFF;

// The colours the style paints a button's face in across the band its title sits in: Fusion's face is a gradient
// lighter than the palette's Button colour, more so in dark palettes.
QList<QColor> paintedFace(const QPushButton &button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(QPoint(0, 0), button.size().isEmpty() ? button.sizeHint() : button.size());
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    // The title's colour is for the enabled button, whatever the button is now: a disabled one takes the palette's
    // disabled text.
    option.state |= QStyle::State_Enabled;
    option.palette.setCurrentColorGroup(QPalette::Active);
    // The default button (Save) has a face of its own in some styles.
    if (button.isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button.autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button.isFlat())
        option.features |= QStyleOptionButton::Flat;
    QImage face(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    face.fill(button.palette().color(QPalette::Window));
    QPainter painter(&face);
    button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
    painter.end();
    const int textHeight = button.fontMetrics().height();
    const int top = std::max(0, (face.height() - textHeight) / 2);
    QList<QColor> colours;
    for (int y = top; y < std::min(face.height(), top + textHeight); ++y) {
        const QColor colour = face.pixelColor(face.width() / 2, y);
        if (!colours.contains(colour))
            colours.append(colour);
    }
    return colours;
}

// The title in `color`, or the nearest colour to it that reads on the face the style paints for the button.
void setTitleColor(QPushButton *button, const QColor &color, const QPalette &inherited)
{
    QPalette palette = button->palette();
    QColor base = inherited.color(QPalette::Button);
    QColor title = color;
    // A face whose gradient straddles the middle grey (the default button's tinted face in some dark palettes)
    // leaves no title colour that reads on all of it: the face then moves a little away from the title's side
    // until one does.
    for (int step = 0; step < 12; ++step) {
        palette.setColor(QPalette::Button, base);
        button->setPalette(palette);
        // The face's colours are close to one another: once the title reads on each, a second pass finds it
        // settled. The plain Button colour is asked too, for styles that paint it as it is.
        const QList<QColor> faces = paintedFace(*button);
        QList<QColor> grounds = faces;
        grounds.append(base);
        title = color;
        for (int pass = 0; pass < 2; ++pass) {
            for (const QColor &ground : grounds)
                title = readableColor(title, ground, textContrast);
        }
        const bool reads = std::all_of(faces.cbegin(), faces.cend(), [&title](const QColor &face) {
            return contrastRatio(title, face) >= textContrast;
        });
        if (reads)
            break;
        base = relativeLuminance(title) > 0.18 ? base.darker(106) : base.lighter(106);
    }
    palette.setColor(QPalette::ButtonText, title);
    button->setPalette(palette);
}

QStringList sortedNames(QStringList names)
{
    names.sort();
    return names;
}

// The profile's name for a question, or the fallback when it has none.
QString displayName(const QString &name, bool lowerCaseFallback)
{
    if (!name.isEmpty())
        return name;
    const QString fallback = localized("profile.name.fallback-tunnel");
    return lowerCaseFallback ? fallback.toLower() : fallback;
}

} // namespace

HostSettingsViewController::HostSettingsViewController(ProfileStack &stack, SessionContainer &sessions,
                                                       TarnSync *sync, QWidget *parent)
    : QWidget(parent)
    , m_stack(stack)
    , m_sessions(sessions)
    , m_sync(sync)
    , m_context(stack.newContext())
{
    setObjectName(QStringLiteral("hostSettings"));
    buildLayout();
    watchDeletion();
    if (m_sync)
        connect(m_sync, &TarnSync::mergedFromElsewhere, this, &HostSettingsViewController::mergedFromElsewhere);
}

HostSettingsViewController::~HostSettingsViewController()
{
    noteEditing(false);
    m_changes.reset();
    // The tabs' models follow the context: let them go before it.
    delete m_tabs;
}

void HostSettingsViewController::updateButtonTitleColors()
{
    // The buttons take the editor's palette only after the editor hears of a change: read it from here.
    setTitleColor(m_deleteButton, toQColor(Color::alertRed()), palette());
    setTitleColor(m_saveButton, toQColor(Color::fromHexValue(saveTitleColor, 1)), palette());
}

void HostSettingsViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_saveButton)
        updateButtonTitleColors();
}

void HostSettingsViewController::buildLayout()
{
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("DescriptiveNameTextField"));
    m_name->setPlaceholderText(localized("profile.editor.name.placeholder"));
    m_nameMark = m_name->addAction(QIcon(QPixmap::fromImage(invalidDataAlertImage())), QLineEdit::TrailingPosition);
    m_nameMark->setVisible(false);
    m_tags = new TagsEdit(m_stack.viewContext(), this);
    m_tags->setObjectName(QStringLiteral("tagsField"));
    m_tags->setPlaceholderText(localized("profile.editor.tags.placeholder"));
    top->addWidget(m_name, 3);
    top->addWidget(m_tags, 2);
    layout->addLayout(top);

    auto *switches = new QHBoxLayout;
    switches->setSpacing(0);
    switches->addStretch(1);
    m_tabButtons = new QButtonGroup(this);
    m_tabButtons->setExclusive(true);
    const std::pair<const char *, QString> tabs[] = {
        {"generalTabButton", localized("profile.editor.tab.general")},
        {"connectionTabButton", localized("profile.editor.tab.connection")},
        {"advancedTabButton", localized("profile.editor.tab.advanced")},
    };
    for (int i = 0; i < 3; ++i) {
        auto *button = new FocusFramedButton(tabs[i].second, this);
        button->setObjectName(QLatin1String(tabs[i].first));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        // The sunken look of a checked button is faint in dark palettes: the title says it too.
        connect(button, &QAbstractButton::toggled, button, [button](bool on) {
            QFont font = button->font();
            font.setBold(on);
            button->setFont(font);
        });
        m_tabButtons->addButton(button, i);
        switches->addWidget(button);
    }
    switches->addStretch(1);
    layout->addLayout(switches);

    m_tabs = new QStackedWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_general = new GeneralEditingViewController(m_tabs);
    m_connection = new ConnectionEditingViewController(m_tabs);
    m_advanced = new AdvancedEditingViewController(m_tabs);
    m_tabs->addWidget(m_general);
    m_tabs->addWidget(m_connection);
    m_tabs->addWidget(m_advanced);
    layout->addWidget(m_tabs, 1);
    m_changedElsewhere = new QLabel(localized("profile.changed-elsewhere.note"), this);
    m_changedElsewhere->setObjectName(QStringLiteral("changedElsewhereNote"));
    m_changedElsewhere->setWordWrap(true);
    m_changedElsewhere->setHidden(true);
    layout->addWidget(m_changedElsewhere);
    connect(m_tabButtons, &QButtonGroup::idClicked, this, &HostSettingsViewController::selectConfigTab);
    selectConfigTab(generalTab);

    auto *bottom = new QHBoxLayout;
    // No Alt key for the destructive button: a slip of the keyboard should not start it.
    m_deleteButton = new FocusFramedButton(withoutMnemonic(localized("common.action.delete")), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setAutoDefault(false);

    m_cancelButton = new FocusFramedButton(localized("common.action.cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    m_saveButton = new FocusFramedButton(localized("common.action.save"), this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setAutoDefault(false);
    // Return saves (keyPressEvent): the button shows it.
    m_saveButton->setDefault(true);
    bottom->addWidget(m_deleteButton);
    bottom->addStretch(1);
    bottom->addWidget(m_cancelButton);
    bottom->addWidget(m_saveButton);
    layout->addLayout(bottom);
    updateButtonTitleColors();

    m_saveAction = new QAction(localized("common.action.save"), this);
    m_saveAction->setObjectName(QStringLiteral("saveAction"));
    m_saveAction->setShortcut(QKeySequence::Save);
    addAction(m_saveAction);

    connect(m_saveAction, &QAction::triggered, this, &HostSettingsViewController::save);
    connect(m_saveButton, &QPushButton::clicked, this, &HostSettingsViewController::save);
    // Cancel is how a user leaves: edits are dropped only when the user says so.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { confirmLeaving(); });
    connect(m_deleteButton, &QPushButton::clicked, this, &HostSettingsViewController::deleteHost);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_profile)
            m_profile->setName(text);
        // Typing clears the mark at once.
        setNameMark(true);
    });
}

void HostSettingsViewController::setup(Mode mode, const Profile *profile, const Tag *tag)
{
    m_mode = mode;
    ostore::Context &context = *m_context;
    switch (mode) {
    case Mode::editing:
        m_profile = coredata::existingObject<Profile>(context, profile);
        break;
    case Mode::duplicating:
        if (!profile)
            qFatal("The profile editor duplicates without a profile");
        if (auto *source = coredata::existingObject<Profile>(context, profile))
            m_profile = source->duplicate(context);
        break;
    case Mode::creating: {
        m_profile = context.insert<Profile>();
        if (auto *own = coredata::existingObject<Tag>(context, tag))
            m_profile->addTagsObject(own);
        auto *forwarding = context.insert<Forwarding>();
        forwarding->setProfile(m_profile);
        break;
    }
    }
    m_profileUUID = m_profile ? m_profile->uuid() : QUuid();
    m_openedOptions = m_profile ? stored::textDictionary(m_profile->value(key::options)) : TextDictionary();
    if (mode == Mode::editing)
        noteEditing(true);
    showProfile();
    m_openedObjects = unsavedObjects();
}

void HostSettingsViewController::noteEditing(bool open)
{
    if (open == !m_notedName.isNull() || !m_sync)
        return;
    if (open) {
        if (!m_profile)
            return;
        m_notedName = m_profile->name();
        m_sync->noteEditing(m_profileUUID, m_notedName, true);
    } else {
        m_sync->noteEditing(m_profileUUID, m_notedName, false);
        m_notedName = QString();
    }
}

void HostSettingsViewController::mergedFromElsewhere(const ostore::SaveNotification &notification)
{
    if (!m_profile || m_closed || m_goneElsewhere)
        return;
    // The profile itself or one of its forwardings: the fields took the merged values, and the user should know
    // that what they see is no longer only what they opened.
    std::vector<ostore::ObjectID> shown{m_profile->objectID()};
    for (const Forwarding *forwarding : m_profile->sortedForwardings(false))
        shown.push_back(forwarding->objectID());
    for (const auto *changes : {&notification.updated, &notification.inserted}) {
        for (const ostore::ObjectChange &change : *changes) {
            const bool ours = std::find(shown.begin(), shown.end(), change.id) != shown.end();
            const ostore::Value owner = change.values.value(key::profile);
            const auto *ownerID = std::get_if<ostore::ObjectID>(&owner);
            if (ours || (ownerID && *ownerID == m_profile->objectID())) {
                m_changedElsewhere->setHidden(false);
                return;
            }
        }
    }
}

void HostSettingsViewController::save()
{
    if (!m_profile || m_closed || m_goneElsewhere || m_takingInPending)
        return;
    if (!m_sync || m_sync->currentServiceType() != ServiceType::folder || m_mode != Mode::editing) {
        saveDocument();
        return;
    }
    commitOpenEditor();
    setTakingInPending(true);
    const quint64 run = ++m_pendingRun;
    // The merge may end after the limit has given up on it, or after the editor has gone.
    m_sync->syncStore(
        [self = QPointer<HostSettingsViewController>(this), run](const std::optional<QString> &) {
            if (self && self->m_pendingRun == run)
                self->pendingChangesTaken();
        },
        false);
    if (m_pendingRun == run && m_takingInPending)
        m_pendingLimit.startOneShot(pendingChangesLimit, [this] { pendingChangesTaken(); });
}

void HostSettingsViewController::setTakingInPending(bool taking)
{
    m_takingInPending = taking;
    m_saveButton->setEnabled(!taking);
    m_saveAction->setEnabled(!taking);
}

void HostSettingsViewController::pendingChangesTaken()
{
    if (!m_takingInPending)
        return;
    ++m_pendingRun;
    m_pendingLimit.stop();
    setTakingInPending(false);
    if (m_closed)
        return;
    // The merge's changes reach the contexts on the main queue after it ends: let them in before deciding.
    QCoreApplication::sendPostedEvents();
    if (m_goneElsewhere)
        deletedElsewhere();
    else
        saveDocument();
}

void HostSettingsViewController::showProfile()
{
    const bool editing = m_mode == Mode::editing;
    m_saveButton->setText(editing ? localized("common.action.save") : localized("common.action.create"));
    m_deleteButton->setVisible(editing);
    readNameAndTags();
    if (m_profile)
        m_general->configure(m_profile, *m_context);
    else
        m_general->setProfile(nullptr);
    m_connection->setProfile(m_profile);
    m_advanced->setProfile(m_profile);
    m_focusName = true;
    if (isVisible()) {
        focusName();
        m_focusName = false;
    }
}

void HostSettingsViewController::focusName()
{
    m_name->setFocus(Qt::OtherFocusReason);
    // A new profile's name is a placeholder: what the user types first replaces it.
    if (m_mode != Mode::editing)
        m_name->selectAll();
}

void HostSettingsViewController::readNameAndTags()
{
    m_name->setText(m_profile ? m_profile->name() : QString());
    m_tags->setTagNames(m_profile ? m_profile->tagNames() : QStringList());
    setNameMark(true);
}

void HostSettingsViewController::setNameMark(bool valid, const QString &why)
{
    m_descriptiveNameValid = valid;
    m_nameMark->setVisible(!valid);
    m_nameMark->setToolTip(why);
}

QAbstractButton *HostSettingsViewController::tabButton(int tab) const
{
    return m_tabButtons->button(tab);
}

int HostSettingsViewController::currentTab() const
{
    return m_tabs->currentIndex();
}

void HostSettingsViewController::selectConfigTab(int tab)
{
    QAbstractButton *button = m_tabButtons->button(tab);
    if (!button)
        return;
    button->setChecked(true);
    m_tabs->setCurrentIndex(tab);
}

bool HostSettingsViewController::tagsDiffer() const
{
    if (!m_profile)
        return false;
    return sortedNames(m_tags->resolvedNames(*m_context)) != sortedNames(m_profile->tagNames());
}

std::vector<HostSettingsViewController::UnsavedObject> HostSettingsViewController::unsavedObjects() const
{
    std::vector<UnsavedObject> objects;
    for (const ostore::ManagedObject *object : m_context->registeredObjects()) {
        if (!object->hasChanges())
            continue;
        ostore::Row values;
        const int count = object->entity().propertyCount();
        values.reserve(count);
        for (int i = 0; i < count; ++i)
            values.append(object->storedValueAt(i));
        objects.push_back({object->objectID(), object->isInserted(), object->isDeleted(), std::move(values)});
    }
    std::sort(objects.begin(), objects.end(),
              [](const UnsavedObject &a, const UnsavedObject &b) { return a.id < b.id; });
    return objects;
}

bool HostSettingsViewController::hasUnsavedChanges() const
{
    if (tagsDiffer())
        return true;
    if (!m_context->hasChanges())
        return false;
    return m_openedObjects.empty() || unsavedObjects() != m_openedObjects;
}

void HostSettingsViewController::commitOpenEditor()
{
    // A field or cell being edited writes its text when it loses the focus.
    QWidget *focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused))
        focused->clearFocus();
}

bool HostSettingsViewController::validateProfile()
{
    if (!m_profile || m_closed)
        return false;
    commitOpenEditor();
    const QString name = m_profile->name();
    if (name.isEmpty()) {
        setNameMark(false, localized("profile.name.cannot-blank.alert.message"));
        m_name->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (!m_profile->isNameAvailable(name, m_context.get())) {
        setNameMark(false, localized("profile.name.conflict.alert.message"));
        prompter()->ask(notice(Alert::Style::critical, localized("profile.name.conflict.alert.message"),
                               localized("profile.name.conflict.alert.informative"), localized("common.action.ok")),
                        window());
        m_name->setFocus(Qt::OtherFocusReason);
        return false;
    }
    setNameMark(true);
    if (m_general->validateInput(false))
        return true;
    // The tab shows before its first invalid field takes the focus.
    selectConfigTab(generalTab);
    m_general->validateInput(true);
    return false;
}

bool HostSettingsViewController::saveDocument()
{
    if (!m_profile || m_closed || m_goneElsewhere || m_takingInPending)
        return false;
    commitOpenEditor();
    if (!m_profile)
        return false;
    // Read before Save tidies the name and the key file's path: what it tidies alone changes nothing that the
    // running tunnel would need a reconnect for.
    const bool edited = hasUnsavedChanges();
    if (tagsDiffer())
        m_profile->setTags(m_tags->resolvedNames(*m_context), m_context.get());
    const QString name = m_profile->name();
    if (!name.isNull() && name.trimmed() != name) {
        m_profile->setName(name.trimmed());
        m_name->setText(m_profile->name());
    }
    if (const std::optional<QString> identity = m_profile->identityFile())
        m_profile->setIdentityFile(tildeAbbreviated(*identity));
    if (!validateProfile())
        return false;
    // Only what was typed here runs without a question at the next connect: not the values the editor opened with,
    // nor those another save stored meanwhile (the context took them in).
    const LocalCommandOptions typed =
        changedSince(localCommandOptions(*m_profile), {m_openedOptions, storedOptions()});

    bool saved = false;
    try {
        saved = coredata::saveIfChanged(*m_context);
    } catch (const std::exception &error) {
        reportSaveFailure(error);
        return false;
    }
    if (saved)
        LocalCommandApprovals::shared().confirm(typed);
    // A delete from elsewhere in the next minute names it as saved.
    if (!m_notedName.isNull())
        m_notedName = m_profile->name();
    askToReconnect(saved && edited);
    finish(Outcome::saved);
    return true;
}

TextDictionary HostSettingsViewController::storedOptions() const
{
    // Read by the object's identity: a search by UUID would make every profile of the library in the new context.
    const std::shared_ptr<ostore::Context> reader = m_stack.newContext();
    const Profile *profile = m_profile ? coredata::existingObject<Profile>(*reader, m_profile) : nullptr;
    return profile ? stored::textDictionary(profile->value(key::options)) : TextDictionary();
}

void HostSettingsViewController::askToReconnect(bool changed)
{
    if (!changed || !m_profile)
        return;
    const std::shared_ptr<TunnelSession> session = m_sessions.session(*m_profile);
    if (!session || !session->canDisconnect())
        return;
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = formatted(localized("profile.reconnect.alert.message"), {displayName(m_profile->name(), false)});
    alert.buttons = {{localized("common.action.reconnect"), Alert::Button::Role::accept, {}},
                     {localized("common.action.dont-reconnect"), Alert::Button::Role::cancel, {}}};
    alert.defaultButton = 0;
    alert.escapeButton = 1;
    const QUuid uuid = m_profileUUID;
    if (prompter()->ask(alert, window()) != 0)
        return;
    // The question waited in a nested loop: the session may have gone or ended meanwhile.
    dispatch::MainQueue::assertCurrent("HostSettingsViewController::askToReconnect");
    const std::shared_ptr<TunnelSession> current = m_sessions.sessions().value(uuid);
    if (!current || !current->canDisconnect())
        return;
    current->reactivateAfterDisconnected = true;
    current->disconnect();
}

void HostSettingsViewController::reportSaveFailure(const std::exception &error)
{
    prompter()->ask(notice(Alert::Style::critical, localized("profile.save-failed.alert.message"),
                           QString::fromUtf8(error.what()), localized("common.action.ok")),
                    window());
}

void HostSettingsViewController::dropEdits()
{
    // The tabs let go of the profile before the rollback, which may remove it from the context.
    m_profile = nullptr;
    m_general->setProfile(nullptr);
    m_connection->setProfile(nullptr);
    m_advanced->setProfile(nullptr);
    m_context->rollback();
}

void HostSettingsViewController::cancelHost()
{
    if (m_closed)
        return;
    dropEdits();
    finish(Outcome::cancelled);
}

void HostSettingsViewController::deleteHost()
{
    if (!m_profile || m_closed || m_goneElsewhere || m_mode != Mode::editing)
        return;
    const QString message = formatted(localized("profile.delete-single.alert.message"),
                                      {displayName(m_profile->name(), true)});
    const Alert question = destructiveConfirmation(message, localized("profile.delete-single.alert.informative"),
                                                   localized("common.action.delete"), localized("common.action.cancel"));
    if (prompter()->ask(question, window()) != 0 || !m_profile || m_closed || m_goneElsewhere)
        return;
    if (const std::shared_ptr<TunnelSession> session = m_sessions.sessions().value(m_profileUUID))
        session->disconnect();
    m_deleting = true;
    try {
        coredata::deleteExistingObject(*m_context, m_profile);
        coredata::saveIfChanged(*m_context);
    } catch (const std::exception &error) {
        m_context->rollback();
        m_context->processPendingChanges();
        m_deleting = false;
        readNameAndTags();
        m_general->configure(m_profile, *m_context);
        m_connection->refresh();
        m_advanced->setProfile(m_profile);
        reportSaveFailure(error);
        return;
    }
    m_deleting = false;
    finish(Outcome::deleted);
}

bool HostSettingsViewController::confirmLeaving(const QString &message, const QString &saveTitle)
{
    if (m_closed)
        return true;
    if (!hasUnsavedChanges()) {
        cancelHost();
        return true;
    }
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = message;
    alert.informativeText = localized("profile.cancel.alert.informative");
    alert.buttons = {{saveTitle, Alert::Button::Role::accept, {}},
                     {localized("common.action.cancel"), Alert::Button::Role::cancel, {}},
                     {localized("common.action.dont-save"), Alert::Button::Role::destructive, {}}};
    alert.defaultButton = 0;
    alert.escapeButton = 1;
    switch (prompter()->ask(alert, window())) {
    case 0: return saveDocument();
    case 2: cancelHost(); return true;
    default: return false;
    }
}

bool HostSettingsViewController::confirmLeaving()
{
    return confirmLeaving(localized("profile.cancel.alert.message"), localized("common.action.save"));
}

void HostSettingsViewController::watchDeletion()
{
    m_changes = m_context->onObjectsDidChange([this](const ostore::ChangeSet &changes) {
        if (!m_profile || m_deleting || m_closed || m_goneElsewhere)
            return;
        if (std::find(changes.deleted.begin(), changes.deleted.end(), m_profile) == changes.deleted.end())
            return;
        // Another save removed the profile: nothing of this editor may be saved from now on. The message waits for
        // the next turn, outside the store's notification.
        m_goneElsewhere = true;
        QMetaObject::invokeMethod(this, &HostSettingsViewController::deletedElsewhere, Qt::QueuedConnection);
    });
}

void HostSettingsViewController::deletedElsewhere()
{
    if (m_closed)
        return;
    const QString name = m_name->text();
    dropEdits();
    // The question waits for its answer; meanwhile the window may close this editor (the sync's own notice of the
    // same delete does).
    const QPointer<HostSettingsViewController> self(this);
    prompter()->ask(notice(Alert::Style::warning,
                           editedProfileDeletedMessage(displayName(name, false)),
                           localized("profile.deleted-elsewhere.alert.message"), localized("common.action.ok")),
                    window());
    if (self)
        finish(Outcome::cancelled);
}

void HostSettingsViewController::finish(Outcome outcome)
{
    if (m_closed)
        return;
    m_closed = true;
    noteEditing(false);
    Q_EMIT finished(m_profileUUID, outcome);
}

void HostSettingsViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window minimized and restored does not count: the editor stayed where it was.
    if (event->spontaneous())
        return;
    if (m_focusName) {
        m_focusName = false;
        focusName();
    }
}

void HostSettingsViewController::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel) && m_cancelButton->isEnabled()) {
        event->accept();
        m_cancelButton->click();
        return;
    }
    // Return that no field inside took (a multi-line field, a cell being edited, a list of completions) saves, as a
    // dialog's default button does. A focused button other than Save keeps it (Space presses buttons): Return on
    // Delete or Cancel saves nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        const auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if ((!focused || focused == m_saveButton) && m_saveButton->isVisible() && m_saveButton->isEnabled())
            m_saveButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarn

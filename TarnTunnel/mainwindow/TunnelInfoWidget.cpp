/*
 * Builds the read-only detail pane for the selected tunnel profile, along with two helper widgets:
 * TagChips draws tags as wrapped rounded chips, and Disclosure shows or hides a content widget
 * under a clickable header. The pane gets the selected profile's uuid from AppEvents and resolves
 * it in the view context. setProfile then watches that profile with the context observer.
 * bindSession looks up the profile's session in the registry and wires its signals to small update
 * methods, each of which refreshes one part of the page. Buttons, menu actions and the edit target
 * all read the same m_profile and m_session, and both profile and session-state changes end in
 * updateActions. Commands act on the session or emit deleteRequested; toggleAutoConnect writes the
 * check box back to the store and saves.
 */
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShownText.h"
#include "MiscWidgets/Appearance.h"
#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/ViewScrolling.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/NamedAction.h"
#include "TarnTunnel/mainwindow/ProfileRowText.h"
#include "TarnTunnel/mainwindow/SaveShowingFailure.h"
#include "TarnTunnel/mainwindow/SpaceWrappedLabel.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/ShellAppWatch.h"
#include "TarnTunnel/session/HandOffURL.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarn {

namespace {

using State = coredata::CoreDataContextObserverState;

// Chip geometry in pixels: chipPadding is the inner margin on the left and right of each chip's
// text, chipSpacing is the gap both between chips on a row and between rows, and chipRadius is the
// corner rounding.
constexpr int chipPadding = 6;
constexpr int chipSpacing = 4;
constexpr int chipRadius = 3;

// Adapts the pane to EditTarget so generic delete commands reach it; updateActions finds it as a
// direct child and calls changed() after each state update.
class InfoEditTarget : public EditTarget
{
public:
    explicit InfoEditTarget(TunnelInfoWidget *pane)
        : EditTarget(pane)
        , m_pane(pane)
    {
    }
    // Follows the delete action's enabled state, so the menu command and this target agree on
    // whether delete is possible.
    bool canDelete() const override { return m_pane->deleteAction()->isEnabled(); }
    void deleteSelection() override { m_pane->deleteProfile(); }
    void changed() { emit editStateChanged(); }

private:
    // Not owned; the pane is also the EditTarget's parent.
    TunnelInfoWidget *m_pane;
};

// Plain text, so profile or session values are never read as markup; selectable, so the user can
// copy them; the object name lets the label be found by name.
QLabel *valueLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// A string list is joined with ", ", for example {"a","b"} becomes "a, b"; any other value goes
// through toString, and both then pass through shownText.
QString shown(const QVariant &value)
{
    return shownText(value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                              : value.toString());
}

} // namespace

// --- tag chips ---

TagChips::TagChips(QWidget *parent)
    : QWidget(parent)
{
    // Height-for-width lets the form layout ask how tall the wrapped chips become at the width it
    // offers.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Tags are stored already mapped through shownText, so tags() returns the shown forms, and an
// unchanged list skips relayout and repaint.
void TagChips::setTags(const QStringList &tags)
{
    QStringList shown;
    for (const QString &tag : tags)
        shown.append(shownText(tag));
    if (shown == m_tags)
        return;
    m_tags = shown;
    updateGeometry();
    update();
}

// Fills rows greedily from the left. With width 100 and tags whose advance is 27.2, each textWidth
// is 29 and each chip is 41 wide: chips go at x 0 and 45, then 90+41 > 100 wraps the third to x 0,
// y height+4. The x > 0 check keeps an oversized chip on its own row instead of leaving an empty
// row. A chip is never wider than the widget (at least 1), so a long tag is clamped and later
// elided.
QList<QRect> TagChips::layoutChips(int width) const
{
    const QFontMetricsF metrics(font());
    const int height = int(std::ceil(metrics.height())) + 4;
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const QString &tag : m_tags) {
        // Rounded up: a chip a fraction of a pixel too narrow would elide its whole name.
        const int textWidth = int(std::ceil(metrics.horizontalAdvance(tag))) + 1;
        const int chipWidth = std::min(textWidth + 2 * chipPadding, std::max(width, 1));
        if (x > 0 && x + chipWidth > width) {
            x = 0;
            y += height + chipSpacing;
        }
        rects.append(QRect(x, y, chipWidth, height));
        x += chipWidth + chipSpacing;
    }
    return rects;
}

int TagChips::heightForWidth(int width) const
{
    const QList<QRect> rects = layoutChips(width);
    // QRect::bottom() is y+height-1, hence the +1; with no tags one line's height is still
    // reserved so the row does not collapse.
    return rects.isEmpty() ? QFontMetrics(font()).height() + 4 : rects.last().bottom() + 1;
}

QSize TagChips::sizeHint() const
{
    // A width no row reaches, so every chip lies on one row and the hint is that row's width.
    const QList<QRect> rects = layoutChips(std::numeric_limits<int>::max() / 2);
    const int width = rects.isEmpty() ? 0 : rects.last().right() + 1;
    return {width, heightForWidth(width)};
}

QSize TagChips::minimumSizeHint() const
{
    // Zero minimum width lets the pane narrow freely; chips then clamp to the width and their text
    // is elided.
    return {0, QFontMetrics(font()).height() + 4};
}

void TagChips::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painting uses the same layoutChips as heightForWidth at the current width, so drawn chips
    // match the height the layout gave.
    const QList<QRect> rects = layoutChips(width());
    const QFontMetrics metrics(font());
    for (qsizetype i = 0; i < rects.size(); ++i) {
        // The half-pixel inset puts the one-pixel border on pixel centres inside the chip's
        // rectangle.
        const QRectF chip = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(palette().color(QPalette::Mid));
        painter.setBrush(palette().color(QPalette::Button));
        painter.drawRoundedRect(chip, chipRadius, chipRadius);
        painter.setPen(palette().color(QPalette::ButtonText));
        // Text is confined within the padding and elided at the right when the chip was clamped
        // narrower than its tag.
        const QRect text = rects[i].adjusted(chipPadding, 0, -chipPadding, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(m_tags[i], Qt::ElideRight, text.width()));
    }
}

// --- disclosure ---

Disclosure::Disclosure(const QString &title, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_triangle(new QToolButton(this))
    , m_title(new QToolButton(this))
    , m_content(content)
{
    // Starts collapsed, matching m_expanded's initial false and the content hidden below.
    m_triangle->setAutoRaise(true);
    m_triangle->setArrowType(Qt::RightArrow);
    m_triangle->setObjectName(QStringLiteral("disclosureTriangle"));
    // An arrow alone: it is named after the part it opens.
    m_triangle->setAccessibleName(title);
    m_title->setText(title);
    m_title->setAutoRaise(true);
    m_title->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_title->setObjectName(QStringLiteral("disclosureTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    header->addWidget(m_triangle);
    header->addWidget(m_title);
    header->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(header);
    // The content is reparented so the disclosure owns it and lays it out under the header.
    content->setParent(this);
    layout->addWidget(content);
    content->hide();

    // Either turns the disclosure over; the triangle is drawn flat, its arrow alone says the state.
    connect(m_triangle, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
    connect(m_title, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
}

// No check for an unchanged value: the arrow and the content's visibility are simply set from the
// flag.
void Disclosure::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_triangle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

// --- the pane ---

TunnelInfoWidget::TunnelInfoWidget(ProfileStack &stack, SessionContainer &sessions, AppEvents &events,
                                   QWidget *parent)
    : QWidget(parent)
    , m_context(stack.viewContext())
    , m_sessions(sessions)
    , m_profileObserver(stack.viewContext())
{
    setObjectName(QStringLiteral("tunnelInfoPane"));
    // The details live on a page inside the scroll area, with the placeholder as a sibling;
    // refreshFromProfile shows exactly one of the two.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("tunnelInfoScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own (it could not show the focus): Tab goes to the controls inside, and the area scrolls
    // to the one that has the keyboard.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // Parentless until m_scroll->setWidget takes it at the end of the layout.
    auto *page = new QWidget;
    m_placeholder = new QLabel(this);
    m_placeholder->setObjectName(QStringLiteral("tunnelInfoPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    outer->addWidget(m_placeholder);

    m_user = valueLabel(page, "tunnelInfoUser");
    m_tags = new TagChips(page);
    m_tags->setObjectName(QStringLiteral("tunnelInfoTags"));
    auto *facts = new QFormLayout;
    facts->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    facts->addRow(heading(localized("tunnel.info.user"), page), m_user);
    facts->addRow(heading(localized("tunnel.info.tags"), page), m_tags);

    // The model is parented to the pane, not the page, and is fed the profile by setProfile.
    m_forwardingsModel = new ForwardingTableModel(this);
    m_forwardingsModel->setEditable(false);
    m_forwardings = new ForwardingTableView(page);
    m_forwardings->setObjectName(QStringLiteral("tunnelInfoForwardings"));
    m_forwardings->setForwardingModel(m_forwardingsModel);
    m_forwardings->setHeaderShown(false);
    // A read-only list that is not a Tab stop.
    m_forwardings->setFocusPolicy(Qt::NoFocus);

    m_connectButton = new QPushButton(localized("common.action.connect"), page);
    m_connectButton->setObjectName(QStringLiteral("tunnelInfoConnect"));
    // Disabled until updateConnectButton finds a bound session.
    m_connectButton->setEnabled(false);
    m_logButton = new QPushButton(localized("tunnel.info.log"), page);
    m_logButton->setObjectName(QStringLiteral("tunnelInfoLog"));
    m_shellButton = new QPushButton(localized("tunnel.info.open-shell"), page);
    m_shellButton->setObjectName(QStringLiteral("tunnelInfoShell"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_connectButton);
    buttons->addWidget(m_logButton);
    buttons->addWidget(m_shellButton);
    buttons->addStretch(1);
    m_status = valueLabel(page, "tunnelInfoStatus");
    // Hidden until updateStatusLine has failure text to show.
    m_status->hide();

    // Wrapped at spaces only: an option and its value never come apart across lines.
    m_command = new SpaceWrappedLabel(page);
    m_command->setObjectName(QStringLiteral("tunnelInfoCommand"));
    m_command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // ssh's options that take a value, as one letter after a dash: the value follows on the same line.
    m_command->setKeepsNextWord([](const QString &word) {
        return word.size() == 2 && word.front() == u'-' && QStringView(u"BbcDEeFIiJLlmOoPpQRSWw").contains(word.back());
    });
    m_commandDisclosure = new Disclosure(localized("tunnel.info.ssh-command"), m_command, page);
    m_commandDisclosure->setObjectName(QStringLiteral("tunnelInfoCommandDisclosure"));

    // Parentless until the Disclosure below reparents it.
    auto *keyExchange = new QWidget;
    auto *keyFacts = new QFormLayout(keyExchange);
    keyFacts->setContentsMargins(0, 0, 0, 0);
    keyFacts->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Each first entry is both the session's property name read by updateKeyExchange and the key
    // keyExchangeFact looks up; the array order is the display order.
    const std::pair<const char *, QString> rows[] = {
        {"destination", localized("tunnel.info.destination")}, {"authInfo", localized("tunnel.info.authentication")},
        {"authMethods", localized("tunnel.info.auth-methods")}, {"identityPath", localized("tunnel.info.identity")},
        {"hostKey", localized("tunnel.info.host-key")},         {"algorithm", localized("tunnel.info.algorithm")},
        {"cipherCtoS", localized("tunnel.info.cipher-ctos")},   {"cipherStoC", localized("tunnel.info.cipher-stoc")},
    };
    for (const auto &[property, title] : rows) {
        QLabel *value = valueLabel(keyExchange, property);
        if (qstrcmp(property, "hostKey") == 0) {
            // A fingerprint has nowhere to break: in fixed pitch, under its title, it gets the pane's whole width.
            value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            // A title row with no field, then the value alone on a row spanning the form's full
            // width.
            keyFacts->addRow(title, static_cast<QWidget *>(nullptr));
            keyFacts->addRow(value);
        } else {
            keyFacts->addRow(title, value);
        }
        // Stores pointers to string literals, which live for the whole program.
        m_facts.append({property, value});
    }
    m_keyExchangeDisclosure = new Disclosure(localized("tunnel.info.key-exchange"), keyExchange, page);
    m_keyExchangeDisclosure->setObjectName(QStringLiteral("tunnelInfoKeyExchangeDisclosure"));

    m_autoConnect = new QCheckBox(localized("tunnel.info.auto-connect"), page);
    m_autoConnect->setObjectName(QStringLiteral("tunnelInfoAutoConnect"));

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addLayout(facts);
    layout->addWidget(heading(localized("tunnel.info.forwardings"), page));
    layout->addWidget(m_forwardings);
    layout->addLayout(buttons);
    layout->addWidget(m_status);
    layout->addWidget(m_commandDisclosure);
    layout->addWidget(m_keyExchangeDisclosure);
    layout->addWidget(m_autoConnect);
    layout->addStretch(1);
    m_scroll->setWidget(page);

    // Enabled states come from updateActions, not from here.
    m_connectAction = namedAction(this, localized("common.action.connect"), "tunnelInfoConnectAction");
    m_disconnectAction = namedAction(this, localized("common.action.disconnect"), "tunnelInfoDisconnectAction");
    m_deleteAction = namedAction(this, localized("common.action.delete") + u'…', "tunnelInfoDeleteAction");
    // Not kept in a member; updateActions finds it with findChild.
    new InfoEditTarget(this);

    connect(m_connectButton, &QPushButton::clicked, this, &TunnelInfoWidget::toggleConnect);
    connect(m_logButton, &QPushButton::clicked, this, &TunnelInfoWidget::openLog);
    connect(m_shellButton, &QPushButton::clicked, this, &TunnelInfoWidget::openShell);
    connect(m_autoConnect, &QCheckBox::clicked, this, &TunnelInfoWidget::toggleAutoConnect);
    connect(m_connectAction, &QAction::triggered, this, &TunnelInfoWidget::connectSession);
    connect(m_disconnectAction, &QAction::triggered, this, &TunnelInfoWidget::disconnectSession);
    connect(m_deleteAction, &QAction::triggered, this, &TunnelInfoWidget::deleteProfile);
    connect(&events, &AppEvents::selectedProfileChanged, this, &TunnelInfoWidget::showSelectedProfile);
    // A renamed tag changes the names shown, so the chips re-read them from the shown profile.
    connect(&events, &AppEvents::tagNameChanged, this,
            [this] { m_tags->setTags(m_profile ? m_profile->tagNames() : QStringList()); });
    // The registry and this pane hear a store change in no fixed order: a new profile's session may come later.
    connect(&sessions, &SessionContainer::sessionChanged, this, [this](const QUuid &uuid) {
        // Only the shown profile's session matters; other profiles' changes are ignored.
        if (m_profile && m_profile->uuid() == uuid)
            bindSession();
    });

    // An open popup holds the display's pointer and keyboard: it closes before the application ends, not while
    // the window around it is half gone.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_logPopup)
            m_logPopup->close();
    });
    connect(&ShellAppWatch::shared(), &ShellAppWatch::changed, this, &TunnelInfoWidget::updateShellButton);
    // Starts empty: the placeholder shows, the buttons and actions are disabled.
    refreshShellHandler();
    setProfile(nullptr);
}

TunnelInfoWidget::~TunnelInfoWidget()
{
    // The observer's action captures this pane; it is removed before the members are torn down, so
    // no store change calls into a half-destroyed pane.
    m_profileObserver.removeAllActions();
}

void TunnelInfoWidget::showSelectedProfile(const QUuid &uuid)
{
    dispatch::MainQueue::assertCurrent("TunnelInfoWidget::showSelectedProfile");
    // A null uuid means no single selection; otherwise the profile is resolved in the view
    // context.
    setProfile(uuid.isNull() ? nullptr : Profile::withUUID(uuid, &m_context));
}

void TunnelInfoWidget::setProfile(Profile *profile)
{
    m_profile = profile;
    // The old profile's action is dropped first, so at most one action watches the store at a
    // time.
    m_profileObserver.removeAllActions();
    if (profile) {
        // The observer lives and dies with the pane: the action may hold it plainly.
        m_profileObserver.addAction(profile, State::all, [this](ostore::ManagedObject *object, State change) {
            auto *changed = dynamic_cast<Profile *>(object);
            // A deletion, or an update whose object is not a live Profile, clears the pane; a
            // plain update rebinds to the changed object; any other state changes nothing.
            if (change == State::deleted || (change == State::updated && (!changed || changed->isDeleted())))
                setProfile(nullptr);
            else if (change == State::updated)
                setProfile(changed);
        });
    }
    // The session is bound before the page is refreshed; both paths end in updateActions.
    bindSession();
    m_forwardingsModel->setProfile(profile, &m_context, true);
    refreshFromProfile();
}

void TunnelInfoWidget::bindSession()
{
    // Cuts the previous session's signals so they no longer update this pane.
    for (const auto &connection : std::as_const(m_sessionConnections))
        disconnect(connection);
    m_sessionConnections.clear();
    // QPointer holds no ownership and becomes null when the session object is destroyed.
    m_session = m_profile ? m_sessions.session(*m_profile).get() : nullptr;
    if (TunnelSession *session = m_session) {
        const auto stateChanged = [this] {
            updateConnectButton();
            updateActions();
        };
        m_sessionConnections = {
            connect(session, &SecureSession::canConnectChanged, this, stateChanged),
            connect(session, &SecureSession::canDisconnectChanged, this, stateChanged),
            connect(session, &TunnelSession::equivalentCommandChanged, this, &TunnelInfoWidget::updateCommand),
            connect(session, &SecureSession::statusSummaryChanged, this, &TunnelInfoWidget::updateStatusLine),
            connect(session, &SecureSession::lastStateChanged, this, &TunnelInfoWidget::updateStatusLine),
            connect(session, &SecureSession::lastErrorMessageChanged, this, &TunnelInfoWidget::updateStatusLine),
            connect(session, &SecureSession::failureReasonChanged, this, &TunnelInfoWidget::updateStatusLine),
        };
        // Any of these refreshes every fact label at once rather than only the one that changed.
        for (const auto signal : {&SecureSession::destinationChanged, &SecureSession::authInfoChanged,
                                  &SecureSession::identityPathChanged, &SecureSession::hostKeyChanged,
                                  &SecureSession::algorithmChanged, &SecureSession::cipherCtoSChanged,
                                  &SecureSession::cipherStoCChanged})
            m_sessionConnections.append(connect(session, signal, this, &TunnelInfoWidget::updateKeyExchange));
        m_sessionConnections.append(
            connect(session, &SecureSession::authMethodsChanged, this, &TunnelInfoWidget::updateKeyExchange));
    }
    // Runs also without a session, which clears each part and disables what needs one.
    updateConnectButton();
    updateStatusLine();
    m_logButton->setEnabled(m_session != nullptr);
    updateCommand();
    updateKeyExchange();
    updateActions();
}

void TunnelInfoWidget::setSelectionCount(int count)
{
    m_selectionCount = count;
    // Two or more rows show the count, for example 3 fills the several-selected text with 3; 0 or
    // 1 shows the no-selection text.
    m_placeholder->setText(count >= 2 ? formatted(localized("tunnel.info.several-selected"), {count})
                                      : localized("tunnel.info.no-selection"));
}

void TunnelInfoWidget::refreshFromProfile()
{
    Profile *profile = m_profile;
    // Without a profile nothing here may act on a tunnel: the details give way to a line that says why.
    m_scroll->setVisible(profile != nullptr);
    m_placeholder->setVisible(profile == nullptr);
    // Re-applies the placeholder text for the stored count.
    setSelectionCount(m_selectionCount);
    m_user->setText(profile ? shownText(profile->user()) : QString());
    m_tags->setTags(profile ? profile->tagNames() : QStringList());
    // Checked only when a profile exists and its stored flag is set.
    m_autoConnect->setChecked(profile && profile->autoConnect());
    m_autoConnect->setEnabled(profile != nullptr);
    updateShellButton();
    // Each newly shown profile starts at the top of the page.
    scrollToTop(m_scroll);
    updateActions();
}

QSize TunnelInfoWidget::minimumSizeHint() const
{
    // For example, a page minimum of 300 with a 15-pixel scroll bar and no frame gives 315; the
    // height is the plain widget's own minimum.
    const QSize page = m_scroll->widget() ? m_scroll->widget()->minimumSizeHint() : QSize();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
    return {page.width() + bar + 2 * m_scroll->frameWidth(), QWidget::minimumSizeHint().height()};
}

void TunnelInfoWidget::updateConnectButton()
{
    // No session: the button reads Connect and is disabled.
    if (!m_session) {
        m_connectButton->setText(localized("common.action.connect"));
        m_connectButton->setEnabled(false);
        return;
    }
    const bool canConnect = m_session->canConnect();
    // When connecting is not possible the button reads Disconnect, and it is enabled only if
    // disconnecting is; with neither it shows a disabled Disconnect.
    m_connectButton->setText(canConnect ? localized("common.action.connect") : localized("common.action.disconnect"));
    m_connectButton->setEnabled(canConnect || m_session->canDisconnect());
}

void TunnelInfoWidget::updateStatusLine()
{
    // ssh's own lines, such as those about a changed host key, stay lines; their line ends go.
    const QString failure = m_session ? shownLines(failureText(*m_session)) : QString();
    m_status->setText(failure);
    m_status->setVisible(!failure.isEmpty());
    // A red that reads on the pane's background, light or dark.
    QPalette palette = m_status->palette();
    // The pane's own window colour, which may differ from the application's.
    palette.setColor(QPalette::WindowText,
                     isDarkBackground(palette.color(QPalette::Window)) ? QColor(255, 138, 128) : QColor(176, 0, 32));
    m_status->setPalette(palette);
}

void TunnelInfoWidget::updateCommand()
{
    m_command->setFullText(m_session ? shownText(m_session->equivalentCommand()) : QString());
}

void TunnelInfoWidget::updateKeyExchange()
{
    // Reads each session property by name, so a QStringList value shows as one comma-joined line.
    for (const auto &[property, label] : std::as_const(m_facts))
        label->setText(m_session ? shown(m_session->property(property)) : QString());
}

QString TunnelInfoWidget::keyExchangeFact(const char *property) const
{
    // Compares by string content, not pointer; an unknown name gives an empty string.
    for (const auto &[name, label] : m_facts) {
        if (qstrcmp(name, property) == 0)
            return label->text();
    }
    return {};
}

void TunnelInfoWidget::updateActions()
{
    // Mirror the session's own permissions; with no session both are off.
    m_connectAction->setEnabled(m_session && m_session->canConnect());
    m_disconnectAction->setEnabled(m_session && m_session->canDisconnect());
    m_deleteAction->setEnabled(m_profile != nullptr);
    // Tells edit-command listeners that canDelete may have changed.
    if (auto *target = findChild<InfoEditTarget *>(QString(), Qt::FindDirectChildrenOnly))
        target->changed();
}

void TunnelInfoWidget::refreshShellHandler()
{
    ShellAppWatch::shared().refresh();
    updateShellButton();
}

void TunnelInfoWidget::updateShellButton()
{
    // An empty URL means no application handles hand-offs: the button is disabled and its tooltip
    // says what to install.
    const bool handled = !ShellAppWatch::shared().url().isEmpty();
    m_shellButton->setEnabled(handled && m_profile);
    m_shellButton->setToolTip(handled ? withoutMnemonic(localized("tunnel.title.connect-in-tarnshell"))
                                      : localized("tunnel.title.install-tarnshell"));
}

void TunnelInfoWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Reading the handler means reading files: done when the window comes to the front, not at every rebinding.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refreshShellHandler();
}

// --- commands ---

void TunnelInfoWidget::toggleConnect()
{
    if (!m_session)
        return;
    // The same choice the button's label shows.
    if (m_session->canConnect())
        m_session->connect();
    else
        m_session->disconnect();
}

void TunnelInfoWidget::connectSession()
{
    if (m_session)
        m_session->connect();
}

void TunnelInfoWidget::disconnectSession()
{
    if (m_session)
        m_session->disconnect();
}

void TunnelInfoWidget::deleteProfile()
{
    // Only asks; the listener of deleteRequested decides.
    if (m_profile)
        emit deleteRequested(m_profile->uuid());
}

void TunnelInfoWidget::toggleAutoConnect()
{
    if (!m_profile)
        return;
    // Read first: setProfile below resets the box from the stored value.
    const bool on = m_autoConnect->isChecked();
    // Resolves the view context's own instance; if there is none the pane is cleared and nothing
    // is saved.
    Profile *own = coredata::existingObject<Profile>(m_context, m_profile);
    setProfile(own);
    if (!own)
        return;
    own->setAutoConnect(on);
    // Saves at once, with the window as the parent for any failure message.
    saveShowingFailure(m_context, window());
}

void TunnelInfoWidget::openShell()
{
    if (!m_profile || ShellAppWatch::shared().url().isEmpty())
        return;
    // No hand-off URL for this profile means nothing is opened.
    if (const auto url = handOffURL(*m_profile))
        QDesktopServices::openUrl(*url);
}

ConnectionLogPopup *TunnelInfoWidget::logPopup() const
{
    return m_logPopup;
}

ConnectionLogPopup *TunnelInfoWidget::openLog()
{
    // A second press closes the open popup and returns null instead of opening another.
    if (m_logPopup) {
        m_logPopup->close();
        return nullptr;
    }
    if (!m_session)
        return nullptr;
    // Parented to the Log button, under which it appears.
    m_logPopup = new ConnectionLogPopup(m_session, m_logButton);
    m_logPopup->show();
    return m_logPopup;
}

} // namespace tarn

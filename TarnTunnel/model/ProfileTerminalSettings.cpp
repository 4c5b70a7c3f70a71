// The terminal settings of a profile ("shellOptions") and its transfer histories ("infoDictionary"), which the
// sibling terminal application reads and writes.

#include "TarnTunnel/model/Profile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarn {

namespace {

// Keys of the shellOptions text dictionary. The two history keys instead name entries of
// infoDictionary, each holding a JSON array as text.
const QString kDeclareTerminalAs = QStringLiteral("DeclareTerminalAs");
const QString kIconName = QStringLiteral("IconName");
const QString kCloseOnExit = QStringLiteral("CloseOnExit");
const QString kDeleteSendsControlH = QStringLiteral("DeleteSendsControlH");
const QString kAllowApplicationKeypad = QStringLiteral("AllowApplicationKeypad");
const QString kShouldSetLocale = QStringLiteral("ShouldSetLocale");
const QString kIsDefaultProfile = QStringLiteral("IsDefaultProfile");
const QString kWorkingDirectory = QStringLiteral("WorkingDirectory");
const QString kRunCommand = QStringLiteral("RunCommand");
const QString kRunCommandInsideShell = QStringLiteral("RunCommandInsideShell");
const QString kOrdinaryUploadHistory = QStringLiteral("OrdinaryUploadHistory");
const QString kOrdinaryDownloadHistory = QStringLiteral("OrdinaryDownloadHistory");

// Flags are stored as the text "yes" or "no", and the setters always write one of these two, so a
// flag written here reads back unchanged.
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
// This name is returned when none is stored, and builtinIconNames lists it first.
const QString kDefaultIcon = QStringLiteral("default");

// The close-on-exit choices by their tag, from closeOnExitNever on.
const QStringList closeOnExitValues{QStringLiteral("never"), QStringLiteral("onlyExitedCleanly"),
                                    QStringLiteral("always")};

// A yes/no setting: exactly "yes" is true, any other text false, a missing key the default.
bool flag(const TextDictionary &settings, const QString &key, bool missing)
{
    const auto it = settings.constFind(key);
    // The comparison is exact and case-sensitive, so a stored "YES" or "true" reads as false.
    return it == settings.cend() ? missing : *it == kYes;
}

} // namespace

// Each getter below rebuilds the whole dictionary from the stored value on every call. Nothing is
// cached, so a getter sees a setter's change at once.
TextDictionary Profile::shellOptionsRead() const
{
    return stored::textDictionary(value(key::shellOptions));
}

// Reads, changes and writes back the whole shellOptions dictionary. A value inserts or replaces
// `key`, nothing removes it, and the result is stored back with one setValue. Other keys are
// carried over as settledDictionary returns them.
void Profile::setShellOption(const QString &key, const std::optional<QString> &value)
{
    TextDictionary settings = stored::settledDictionary(*this, key::shellOptions);
    if (value)
        settings.insert(key, *value);
    else
        settings.remove(key);
    setValue(key::shellOptions, stored::dictionaryValue(settings));
}

QString Profile::declareTerminalAs() const
{
    // The fallback applies only to a missing key. A stored empty string is returned as it is.
    return shellOptionsRead().value(kDeclareTerminalAs, QStringLiteral("xterm-256color"));
}

void Profile::setDeclareTerminalAs(const QString &type)
{
    // The type is stored as given; it is not checked against builtinTermTypes.
    setShellOption(kDeclareTerminalAs, type);
}

QString Profile::iconName() const
{
    return shellOptionsRead().value(kIconName, kDefaultIcon);
}

void Profile::setIconName(const QString &name)
{
    setShellOption(kIconName, name);
}

int Profile::closeOnExitTag() const
{
    // The tag is closeOnExitNever plus the position of the stored word in closeOnExitValues. For
    // example, "always" is at position 2 and gives closeOnExitNever + 2. A missing or unknown word
    // gives -1, which is treated as 0 and so means never.
    const qsizetype index = closeOnExitValues.indexOf(shellOptionsRead().value(kCloseOnExit));
    return closeOnExitNever + int(index < 0 ? 0 : index);
}

void Profile::setCloseOnExitTag(int tag)
{
    // Only the two named tags map to their offset. Any other tag, such as -5 or closeOnExitNever
    // itself, uses index 0 and so stores "never" rather than reading outside the list.
    const int index = tag == closeOnExitAlways || tag == closeOnExitOnlyExitedCleanly ? tag - closeOnExitNever : 0;
    setShellOption(kCloseOnExit, closeOnExitValues[index]);
}

bool Profile::deleteSendsControlH() const
{
    return flag(shellOptionsRead(), kDeleteSendsControlH, false);
}

void Profile::setDeleteSendsControlH(bool on)
{
    // A false value is stored as "no" rather than by removing the key, so it stays false even for
    // flags whose missing default is true.
    setShellOption(kDeleteSendsControlH, on ? kYes : kNo);
}

bool Profile::allowApplicationKeypad() const
{
    // A missing key means true here, unlike deleteSendsControlH.
    return flag(shellOptionsRead(), kAllowApplicationKeypad, true);
}

void Profile::setAllowApplicationKeypad(bool on)
{
    setShellOption(kAllowApplicationKeypad, on ? kYes : kNo);
}

bool Profile::shouldSetLocale() const
{
    return flag(shellOptionsRead(), kShouldSetLocale, true);
}

void Profile::setShouldSetLocale(bool on)
{
    setShellOption(kShouldSetLocale, on ? kYes : kNo);
}

bool Profile::runCommandInsideShell() const
{
    return flag(shellOptionsRead(), kRunCommandInsideShell, false);
}

void Profile::setRunCommandInsideShell(bool on)
{
    setShellOption(kRunCommandInsideShell, on ? kYes : kNo);
}

bool Profile::isDefaultProfile() const
{
    return flag(shellOptionsRead(), kIsDefaultProfile, false);
}

void Profile::setIsDefaultProfile(bool on)
{
    // The default profile stays at the top of the list.
    if (on)
        setPinned(true);
    // Turning the flag off leaves the pin as it was, and nothing here clears the default flag of
    // other profiles.
    setShellOption(kIsDefaultProfile, on ? kYes : kNo);
}

std::optional<QString> Profile::workingDirectory() const
{
    return stored::entry(shellOptionsRead(), kWorkingDirectory);
}

void Profile::setWorkingDirectory(const std::optional<QString> &path)
{
    // Passing nothing removes the key through setShellOption, so workingDirectory then reads back
    // as stored::entry gives for a missing key.
    setShellOption(kWorkingDirectory, path);
}

std::optional<QString> Profile::runCommand() const
{
    return stored::entry(shellOptionsRead(), kRunCommand);
}

void Profile::setRunCommand(const std::optional<QString> &command)
{
    setShellOption(kRunCommand, command);
}

bool Profile::isLocalShell() const
{
    const ostore::Value address = value(key::address);
    const auto *text = std::get_if<QString>(&address);
    // Only a stored string equal to localShellAddress counts. A stored value of any other type
    // gives false.
    return text && *text == QLatin1String(localShellAddress);
}

QStringList Profile::history(const QString &key) const
{
    // A missing key, text that is not valid JSON, or JSON that is not an array all give an empty
    // list.
    const QString json = stored::textDictionary(value(key::infoDictionary)).value(key);
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    QStringList paths;
    if (!document.isArray())
        return paths;
    // Each element becomes one entry, so the list is as long as the array: 3 gives "3", 2.5 gives
    // "2.5", true gives "true", and null or an object gives an empty string.
    for (const QJsonValue element : document.array()) {
        if (element.isString())
            paths.append(element.toString());
        else if (element.isDouble())
            paths.append(QString::number(element.toDouble(), 'g', QLocale::FloatingPointShortest));
        else if (element.isBool())
            paths.append(element.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else
            paths.append(QString());
    }
    return paths;
}

void Profile::setHistory(const QString &key, const QStringList &paths)
{
    QJsonArray array;
    // Paths past historyLimit are dropped and the earliest ones kept, so with 15 paths and a limit
    // of 10, only paths[0] to paths[9] are written.
    for (qsizetype i = 0; i < paths.size() && i < historyLimit; ++i)
        array.append(paths[i]);
    TextDictionary info = stored::settledDictionary(*this, key::infoDictionary);
    // The JSON is compact, e.g. ["/a","/b"]. An empty list stores "[]" rather than removing the
    // key.
    info.insert(key, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    setValue(key::infoDictionary, stored::dictionaryValue(info));
}

QStringList Profile::ordinaryUploadHistory() const
{
    return history(kOrdinaryUploadHistory);
}

void Profile::setOrdinaryUploadHistory(const QStringList &paths)
{
    setHistory(kOrdinaryUploadHistory, paths);
}

QStringList Profile::ordinaryDownloadHistory() const
{
    return history(kOrdinaryDownloadHistory);
}

void Profile::setOrdinaryDownloadHistory(const QStringList &paths)
{
    setHistory(kOrdinaryDownloadHistory, paths);
}

const QStringList &Profile::builtinTermTypes()
{
    // The list is built once on first call; initialisation of a function-local static is
    // thread-safe in C++.
    static const QStringList types{
        QStringLiteral("ansi"),    QStringLiteral("dtterm"), QStringLiteral("nsterm"),        QStringLiteral("rxvt"),
        QStringLiteral("vt52"),    QStringLiteral("vt100"),  QStringLiteral("vt102"),         QStringLiteral("xterm"),
        QStringLiteral("xterm-16color"), QStringLiteral("xterm-256color")};
    return types;
}

const QStringList &Profile::builtinIconNames()
{
    static const QStringList names = [] {
        QStringList icons{
            QStringLiteral("apache"),      QStringLiteral("aws"),        QStringLiteral("cassandra"),
            QStringLiteral("centos"),      QStringLiteral("cisco"),      QStringLiteral("confluence"),
            QStringLiteral("database"),    QStringLiteral("debian"),     QStringLiteral("dell"),
            QStringLiteral("digitalocean"), QStringLiteral("django"),    QStringLiteral("docker"),
            QStringLiteral("fedora"),      QStringLiteral("freebsd"),    QStringLiteral("ghost"),
            QStringLiteral("glassfish"),   QStringLiteral("hadoop"),     QStringLiteral("heroku"),
            QStringLiteral("jira"),        QStringLiteral("linode"),     QStringLiteral("linux"),
            QStringLiteral("mariadb"),     QStringLiteral("mongodb"),    QStringLiteral("mysql"),
            QStringLiteral("nagios"),      QStringLiteral("nessus"),     QStringLiteral("netbsd"),
            QStringLiteral("nginx"),       QStringLiteral("openshift"),  QStringLiteral("oracle"),
            QStringLiteral("postgres"),    QStringLiteral("rails"),      QStringLiteral("raspberrypi"),
            QStringLiteral("redhat"),      QStringLiteral("redis"),      QStringLiteral("sql server"),
            QStringLiteral("subversion"),  QStringLiteral("suse"),       QStringLiteral("tomcat"),
            QStringLiteral("ubuntu"),      QStringLiteral("vmware"),     QStringLiteral("websphere"),
            QStringLiteral("wildfly"),     QStringLiteral("windows")};
        // Code-point order, whatever order the list above is kept in.
        std::sort(icons.begin(), icons.end(), [](const QString &a, const QString &b) { return a < b; });
        // "default" is prepended after the sort, so it is always first whatever its sort position
        // would be.
        icons.prepend(kDefaultIcon);
        return icons;
    }();
    return names;
}

} // namespace tarn

/*
 * Checks the program's text lookup against a fixed catalogue of every key with its English text.
 * The catalogue drives the first test: each entry must read back through localizedKey, and its
 * keys must match textKeys exactly, so adding or dropping a text means changing both. Further
 * tests check the helpers built on the same table: withoutMnemonic for ampersand marks, formatted
 * for %@, %d and %% placeholders, and counted for singular or plural choice. They also check the
 * fallback to the key when no text exists, English for locales without their own table, and
 * identical results when several threads read at once. The last test switches the process-wide
 * default QLocale to check digit grouping and restores it before returning.
 */
#include "TarnTunnel/model/Localized.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace {

// Pairs a text key with its expected English text; each field holds a string literal, so entries
// live in static storage and need no ownership.
struct Entry
{
    // Dotted lookup key as passed to localizedKey; the first test collects these into a set and
    // needs every one to appear in textKeys.
    const char *key;
    // Expected English text, kept as UTF-8 because many entries hold typographic quotes, dashes
    // and the single-character ellipsis.
    const char *english;
};

// Every key with the English text that travels with it as the translators' comment.
const Entry catalogue[] = {
        {"common.action.ok", "OK"},
        {"common.action.cancel", "Cancel"},
        {"common.action.save", "&Save"},
        {"common.action.dont-save", "Don't Save"},
        {"common.action.delete", "&Delete"},
        {"common.action.pin", "P&in"},
        {"common.action.unpin", "Unp&in"},
        {"common.action.rename", "&Rename"},
        {"common.action.reconnect", "Reconnect"},
        {"common.action.dont-reconnect", "Don't Reconnect"},
        {"common.action.create", "Create"},
        {"common.action.no", "No"},
        {"common.action.yes", "Yes"},
        {"common.title.settings", "&Settings"},
        {"common.title.duplicate", "Duplicate"},
        {"common.action.new-tag", "New &Tag…"},
        {"common.action.disable", "Disable"},
        {"common.action.change", "Change"},
        {"common.action.select", "Select"},
        {"common.action.save-and-quit", "Save and Quit"},
        {"common.action.connect", "C&onnect"},
        {"common.action.disconnect", "Disco&nnect"},
        {"common.title.copy", "Copy (noun)"},
        {"common.action.copy", "&Copy"},
        {"common.action.paste", "&Paste"},
        {"common.punctuation.comma", ","},
        {"common.punctuation.period", "."},
        {"common.action.show-tags", "&Show Tags"},
        {"common.action.hide-tags", "&Hide Tags"},
        {"common.save-before-quit.alert", "Do you want to save the changes before quitting?"},
        {"common.notification.connection-interrupted", "Connection Interrupted"},
        {"common.notification.connection-restored", "Connection Restored"},
        {"common.notification.connect-failed", "Connect Failed"},
        {"common.notification.retrying-stopped", "Retrying Stopped"},
        {"ssh.retry.stopped.login-refused", "The server refused the login."},
        {"ssh.retry.stopped.attempts-used", "The one retry attempt was used."},
        {"ssh.retry.stopped.attempts-used.plural", "All %d retry attempts were used."},
        {"ssh.retry.stopped.not-started", "The tunnel could not be started."},
        {"ssh.network.changed", "The network has changed: connecting again."},
        {"status.tooltip.connected.none", "No tunnels connected"},
        {"status.tooltip.connected", "%d tunnel connected"},
        {"status.tooltip.connected.plural", "%d tunnels connected"},
        {"status.tooltip.retrying", "%d tunnel down, retrying"},
        {"status.tooltip.retrying.plural", "%d tunnels down, retrying"},
        {"menu.file", "&File"},
        {"menu.edit", "&Edit"},
        {"menu.view", "&View"},
        {"menu.tunnel", "&Tunnel"},
        {"menu.help", "&Help"},
        {"menu.close-window", "&Close Window"},
        {"menu.find", "&Find"},
        {"ssh.common.equivalent-command", "Equivalent Command: %@"},
        {"ssh.status.not-connected", "Not Connected"},
        {"ssh.status.disconnected", "Disconnected"},
        {"ssh.status.connecting", "Connecting…"},
        {"ssh.status.retrying", "Connection failed, retry after 3s…"},
        {"status-menu.profile.shortfall", "%@ — %@"},
        {"ssh.status.connected", "Connected"},
        {"ssh.status.disconnecting", "Disconnecting…"},
        {"ssh.status.jumping", "Jumping…"},
        {"ssh.status.authenticating", "Authenticating…"},
        {"ssh.status.abnormal-disconnect", "Abnormal Disconnect"},
        {"ssh.openssh.exited-unexpectedly", "The OpenSSH process terminated unexpectedly."},
        {"ssh.helper.use-with-version", "Using %@"},
        {"ssh.helper.outdated.error.message", "Version outdated, please download and install the latest version of Tarn Helper from our website: %@"},
        {"ssh.install-damaged.error.message", "The installation looks damaged: %@ did not answer as expected. Install the application again."},
        {"ssh.askpass.input.title", "Input Required"},
        {"ssh.askpass.auth.title", "Authentication"},
        {"ssh.askpass.input.placeholder", "Input"},
        {"ssh.askpass.prompt.password", "Enter %@'s password:"},
        {"ssh.askpass.type.password", "Password"},
        {"ssh.askpass.password.remember", "Remember the password in the keyring"},
        {"ssh.askpass.prompt.passphrase", "Enter passphrase for key: %@"},
        {"ssh.askpass.type.passphrase", "Passphrase"},
        {"ssh.askpass.passphrase.remember", "Remember the passphrase in the keyring"},
        {"ssh.askpass.prompt.answer", "Answer %@'s question:"},
        {"ssh.askpass.answer.remember", "Remember the answer in the keyring"},
        {"ssh.askpass.type.permission", "Confirmation"},
        {"ssh.askpass.refused", "The last answer was not accepted. Please try again."},
        {"ssh.askpass.remember.failed",
         "The keyring did not keep the answer to remember (%@); it will be asked for again."},
        {"ssh.local-command.title", "Run a Program on This Computer?"},
        {"ssh.local-command.message", "Connecting “%@” makes ssh run or load these programs on this computer. The values did not come from this computer's editor (an import, a paste, a drop or another machine). Run them only if you trust them."},
        {"ssh.local-command.run", "Run"},
        {"ssh.local-command.refused", "Not connected: these options would make ssh run a program on this computer, and their values have not been confirmed on this machine: %@. Connect from the window to confirm them."},
        {"ssh.local-command.cancelled", "Not connected: running %@ on this computer was cancelled."},
        {"ssh.identity.missing", "Not connected: the private key “%@” is no longer among the identities. Choose a key in the profile's editor."},
        {"ssh.local-command.autoconnect.title", "Not Connected Automatically"},
        {"ssh.local-command.autoconnect.message", "%@: options that make ssh run a program on this computer wait for your confirmation. Connect to confirm them."},
        {"profile.delete-single.alert.message", "Are you sure you want to delete the tunnel “%@”?"},
        {"profile.delete-single.alert.informative", "This tunnel will be deleted immediately. You can't undo this action."},
        {"profile.delete-multiple.alert.message", "Are you sure you want to delete the %d selected tunnels?"},
        {"profile.delete-multiple.alert.informative", "%d tunnels will be deleted immediately. You can't undo this action."},
        {"profile.name.unnamed", "Unnamed"},
        {"profile.settings.quick-help", "## Quick Help"},
        {"profile.editor.options.column.option", "Option"},
        {"profile.editor.options.column.value", "Value"},
        {"profile.name.conflict.alert.message", "Descriptive name conflicts"},
        {"profile.name.cannot-blank.alert.message", "Descriptive names can't be blank."},
        {"profile.name.conflict.alert.informative", "Please choose a different name."},
        {"profile.cancel.alert.message", "Do you want to save the changes you made?"},
        {"profile.cancel.alert.informative", "Your changes will be lost if you don't save them."},
        {"profile.reconnect.alert.message", "Would you like to reconnect “%@” for changes to take effect?"},
        {"profile.import.replace-alert.message", "An item named “%@” already exists. Do you want to replace it with the one you’re importing?"},
        {"profile.import.replace-alert.replace", "Replace"},
        {"profile.import.replace-alert.skip", "Skip"},
        {"profile.import.replace-alert.keep-both", "Keep Both"},
        {"profile.import.replace-alert.apply-to-all", "Apply to all remaining conflicts"},
        {"profile.import.panel.label", "Import from:"},
        {"profile.export.panel.label", "Export As:"},
        {"profile.import.succeed.message", "Successfully imported."},
        {"profile.import.failure.message", "Failed to import!"},
        {"profile.import.added.message", "%d item was added"},
        {"profile.import.added.message.plural", "%d items were added"},
        {"profile.import.replaced.message", "%d item was replaced"},
        {"profile.import.replaced.message.plural", "%d items were replaced"},
        {"profile.import.skipped.message", "%d item was skipped"},
        {"profile.import.skipped.message.plural", "%d items were skipped"},
        {"profile.import.progress.title", "Importing “%@”"},
        {"profile.import.progress.reading", "Reading the file…"},
        {"profile.import.progress.entries", "Entries read: %d of %d"},
        {"profile.import.progress.saving", "Saving %d tunnels…"},
        {"profile.import.progress.saved", "Showing the saved tunnels…"},
        {"profile.backup.progress.cancelling", "Cancelling…"},
        {"profile.export.progress.title", "Exporting to “%@”"},
        {"profile.export.progress.entries", "Tunnels read: %d of %d"},
        {"profile.export.progress.writing", "Writing the file: %d of %d KB"},
        {"profile.export.write-failed", "The file “%@” could not be written: %@"},
        {"profile.import.no-list.message", "No tunnels were found in “%@”: it holds no list of tunnels, neither as a whole nor under “profiles” or “hosts”."},
        {"profile.import.empty-list.message", "No tunnels were found in “%@”: its list of tunnels is empty."},
        {"profile.name.fallback-tunnel", "This tunnel"},
        {"profile.search.placeholder", "Search"},
        {"profile.list.empty.title", "No tunnels yet"},
        {"profile.list.empty.hint",
         "Choose %@ ▸ %@ (%@) to make your first tunnel, or %@ ▸ %@ (%@) to bring in tunnels from a file."},
        {"profile.section.pinned", "Pinned"},
        {"profile.section.unpinned", "Unpinned"},
        {"profile.menu-item.export.default", "&Export…"},
        {"profile.menu-item.export-single", "&Export “%@”…"},
        {"profile.menu-item.new-tunnel", "&New Tunnel…"},
        {"profile.menu-item.duplicate-tunnel", "D&uplicate Tunnel"},
        {"profile.menu-item.export-all-tunnel", "Export &All Tunnels…"},
        {"profile.menu-item.export-multiple-tunnel", "&Export %d Tunnels…"},
        {"profile.menu-item.import-tunnel", "&Import Tunnels…"},
        {"tag.name.untagged", "Untagged"},
        {"tag.name.conflict.alert.message", "Tag name conflicts"},
        {"tag.name.cannot-blank.alert.message", "Tag names can't be blank."},
        {"tag.unnamed-tag", "Unnamed Tag"},
        {"tag.delete-single.alert.message", "Would you like to delete the tag “%@”?"},
        {"tag.delete-single.alert.informative", "You can’t undo this action."},
        {"tag.outline.root-item-tunnel", "Tunnels"},
        {"tunnel.controlmaster.alert.message", "Turn into a control master connection?"},
        {"tunnel.controlmaster.alert.informative", "In general, a tunnel contains at least one port forwarding. But sometimes you might want a dedicated control master connection, for which port forwardings are optional."},
        {"tunnel.controlmaster.alert.button", "Multiplexing Howto…"},
        {"tunnel.port-forwarding.dynamic", "Dynamic"},
        {"tunnel.port-forwarding.local", "Local"},
        {"tunnel.port-forwarding.remote", "Remote"},
        {"tunnel.port-forwarding.target.invalid", "Enter the target address."},
        {"tunnel.port-forwarding.enabled", "On"},
        {"tunnel.port-forwarding.type", "Type"},
        {"tunnel.port-forwarding.bind", "Listen on"},
        {"tunnel.port-forwarding.target", "Forward to"},
        {"tunnel.port-forwarding.note", "Note"},
        {"tunnel.port-forwarding.bind-address.placeholder", "Address"},
        {"tunnel.port-forwarding.bind-port.placeholder", "Port"},
        {"tunnel.port-forwarding.target-address.placeholder", "Host"},
        {"tunnel.port-forwarding.target-port.placeholder", "Host port"},
        {"tunnel.menu.port-fowarding.new", "&New Port Forwarding"},
        {"tunnel.menu.port-fowarding.duplicate", "D&uplicate Port Forwarding"},
        {"tunnel.action.connect-all", "Connect A&ll"},
        {"tunnel.action.disconnect-all", "Dis&connect All"},
        {"tunnel.action.toggle-connect", "&Toggle Connect"},
        {"tunnel.title.connect-in-tarnshell", "Connect In Tarn S&hell"},
        {"tunnel.title.install-tarnshell", "Please install Tarn Shell"},
        {"tunnel.info.user", "User"},
        {"tunnel.info.tags", "Tags"},
        {"tunnel.info.forwardings", "Port Forwardings"},
        {"tunnel.info.ssh-command", "SSH Command"},
        {"tunnel.info.key-exchange", "Key Exchange"},
        {"tunnel.info.destination", "Destination"},
        {"tunnel.info.authentication", "Authentication"},
        {"tunnel.info.auth-methods", "Methods"},
        {"tunnel.info.identity", "Identity"},
        {"tunnel.info.host-key", "Host Key"},
        {"tunnel.info.algorithm", "Algorithm"},
        {"tunnel.info.cipher-ctos", "Cipher Client to Server"},
        {"tunnel.info.cipher-stoc", "Cipher Server to Client"},
        {"tunnel.info.auto-connect", "Connect automatically"},
        {"tunnel.info.log", "Log"},
        {"tunnel.info.open-shell", "Open in Tarn Shell"},
        {"shell.favicon.display-name.default", "default"},
        {"profile.editor.address", "Address"},
        {"profile.editor.port", "Port"},
        {"profile.editor.user", "User"},
        {"profile.editor.icon", "Icon"},
        {"profile.editor.forwardings", "Port Forwardings"},
        {"profile.editor.tunnel-options", "Tunnel"},
        {"profile.editor.user-notification", "Notify when the tunnel connects, drops or cannot connect"},
        {"profile.editor.retry-attempts", "Retry Attempts"},
        {"profile.editor.retry-attempts.tip", "How often a tunnel that dropped or could not connect is tried again, 3 seconds apart"},
        {"profile.editor.address.invalid", "Enter the server's address."},
        {"profile.editor.port.invalid", "Enter a port from 1 to 65535."},
        {"profile.editor.address-family", "Address Family"},
        {"profile.editor.family.ipv4", "IPv4"},
        {"profile.editor.family.ipv6", "IPv6"},
        {"profile.editor.family.any", "Any"},
        {"profile.editor.identity.none", "None"},
        {"profile.editor.identity.select", "Select…"},
        {"profile.editor.tab.general", "General"},
        {"profile.editor.tab.connection", "Connection"},
        {"profile.editor.tab.advanced", "Advanced"},
        {"profile.editor.name.placeholder", "Descriptive Name"},
        {"profile.editor.tags.placeholder", "Tags, separated by commas"},
        {"profile.save-failed.alert.message", "The profile could not be saved."},
        {"profile.deleted-elsewhere.alert.message", "This profile was deleted elsewhere; your changes to it cannot be saved."},
        {"profile.deleted-elsewhere.edited", "“%@”, which you changed, was deleted on another computer."},
        {"profile.changed-elsewhere.note",
         "This profile was changed on another computer; the fields show its changes merged with yours."},
        {"sync.type.none", "None"},
        {"sync.type.icloud", "iCloud"},
        {"sync.type.folder", "Folder"},
        {"sync.icloud.not-available.alert.message", "iCloud is not available"},
        {"sync.disable.alert.message", "Are you sure you want to disable %@ sync?"},
        {"sync.disable.alert.informative", "You can enable sync service again any time."},
        {"sync.change.alert.message", "Are you sure you want to change %@ sync to %@ sync?"},
        {"sync.change.alert.informative", "You can change sync service back any time."},
        {"sync.folder.open-panel.title", "Select Sync Folder"},
        {"sync.folder.open-panel.message", "Select a folder for sync service."},
        {"sync.service.label", "Sync with:"},
        {"sync.folder.label", "Folder:"},
        {"sync.last-synced.label", "Last synced %@"},
        {"sync.problem.folder-unreachable", "The folder cannot be reached: it is missing or not a folder."},
        {"sync.problem.folder-not-answering", "The folder does not answer. Sync tries again once it does."},
        {"sync.problem.chosen-folder-not-answering",
         "it does not answer (a network or removable disk may be stuck); try again once it does"},
        {"sync.problem.failed", "The last sync failed. Sync tries again; the sync log tells why."},
        {"sync.folder.unusable.alert.message", "The folder “%@” cannot be used for sync: %@."},
        {"sync.folder.unusable.reason.missing", "it does not exist"},
        {"sync.folder.unusable.reason.not-folder", "it is not a folder"},
        {"sync.folder.unusable.reason.not-writable", "you cannot write to it or open it"},
        {"sync.icloud.not-available.alert.informative.linux", "iCloud does not exist on Linux. To keep your profiles in step across machines, choose Folder and pick a shared or file-synchronised folder."},
        {"time.relative.just-now", "just now"},
        {"time.relative.never", "never"},
        {"time.relative.minutes", "%d minute ago"},
        {"time.relative.minutes.plural", "%d minutes ago"},
        {"time.relative.hours", "%d hour ago"},
        {"time.relative.hours.plural", "%d hours ago"},
        {"time.relative.yesterday", "yesterday"},
        {"time.relative.days.plural", "%d days ago"},
        {"about.app.version", "Version:"},
        {"about.app.special-thanks", "Special Thanks:"},
        {"about.app.release-date", "Release Date:"},
        {"preferences.import.panel.title", "Import %@"},
        {"preferences.import.panel.prompt", "Import"},
        {"preferences.import.panel.message", "Please choose %@ files:"},
        {"preferences.window.title", "Preferences"},
        {"preferences.write-failed",
         "Your preferences could not be saved to “%@”: check that its folder may be written and that the disk has room. Changes apply until the program quits."},
        {"preferences.tab.general", "&General"},
        {"preferences.tab.sync", "&Sync"},
        {"preferences.tab.identities", "&Identities"},
        {"preferences.tab.advanced", "&Advanced"},
        {"preferences.general.icon-mode.label", "While running:"},
        {"preferences.general.dock", "Show a window"},
        {"preferences.general.menu-bar", "Show in the tray only"},
        {"preferences.general.both", "Show a window and the tray icon"},
        {"preferences.general.no-tray.tooltip", "This desktop shows no tray icons, so the application keeps its window."},
        {"preferences.advanced.agent-socket.label", "SSH agent socket:"},
        {"preferences.advanced.config-file.label", "SSH config file:"},
        {"preferences.advanced.choose", "Choose…"},
        {"preferences.advanced.config-manual", "ssh_config Manual"},
        {"identity.type.private-key", "Private Key"},
        {"identity.type.certificate", "Certificate"},
        {"identity.column.name", "Name"},
        {"identity.column.kind", "Kind"},
        {"identity.column.location", "Location"},
        {"identity.action.import-private-keys", "Import &Private Keys…"},
        {"identity.action.import-certificates", "Import &Certificates…"},
        {"identity.action.show-in-file-manager", "Show in File &Manager"},
        {"identity.delete-single.alert.message", "Are you sure you want to delete “%@”?"},
        {"identity.delete-single.alert.informative", "This identity will be deleted immediately. You can’t undo this action."},
        {"identity.delete-multiple.alert.message", "Are you sure you want to delete the %d selected identities?"},
        {"identity.delete-multiple.alert.informative", "%d identities will be deleted immediately. You can’t undo this action."},
        {"shell.menu.open-main-window", "&Open %@"},
        {"shell.menu.preferences", "&Preferences…"},
        {"shell.menu.about", "&About %@"},
        {"shell.menu.quit", "&Quit %@"},
        {"help.menu.faq", "&FAQ"},
        {"help.menu.whats-new", "What’s &New"},
        {"help.menu.security-and-privacy", "&Security and Privacy"},
        {"help.menu.helper-required", "Tarn &Helper Required"},
        {"help.menu.contact-support", "&Contact Support"},
        {"help.menu.contact-us", "Contact &Us"},
        {"help.menu.file-transfer-howto", "File &Transfer How-to"},
        {"help.menu.website", "&Website"},
        {"shell.helper-failed.alert.message", "The helper of %@ could not start"},
        {"shell.helper-failed.alert.informative", "Tunnels cannot connect until it runs. The reason: %@"},
        {"shell.install-incomplete.alert.message", "%@ is not installed completely"},
        {"shell.install-incomplete.alert.informative", "These programs are missing: %@. Tunnels cannot connect until they are installed."},
        {"shell.install-damaged.alert.message", "The installation of %@ looks damaged"},
        {"shell.install-damaged.alert.informative", "These programs did not answer as expected: %@. Tunnels cannot connect until the application is installed again."},
        {"shell.install-incomplete.askpass.informative", "This program is missing: %@. Tunnels that ask for a password, a key's passphrase or another answer cannot connect until it is installed; tunnels with a key without a passphrase still connect."},
        {"shell.already-running.no-answer", "%@ is already running, but it does not answer: %@"},
        {"shell.store-failed.alert.message", "%@ cannot open its profiles"},
        {"ssh.openssh.too-many-open-files", "Too many open files: the tunnel cannot start while so many others are running. Disconnect some and connect again."},
        {"tunnel.info.no-selection", "No Tunnel Selected"},
        {"tunnel.info.several-selected", "%d Tunnels Selected"},
};

// The display text is the English comment, except where the comment carries a hint for translators.
QString displayText(const Entry &entry)
{
    // Decoded as UTF-8 so that characters such as “ ” and … compare equal to what the lookup
    // returns, not as separate bytes.
    const QString english = QString::fromUtf8(entry.english);
    // Only the entry written "Copy (noun)" differs: its parenthesis is guidance for translators,
    // and the expected display text is plain "Copy". Every other entry must read back word for
    // word.
    return english == u"Copy (noun)" ? QStringLiteral("Copy") : english;
}

} // namespace

// Walks the whole catalogue once: each key must produce its display text, and the collected keys
// must equal the program's own key list. A key present in one list but not the other fails the set
// comparison.
TEST(Localized, everyKeyReadsItsEnglishText)
{
    // Gathers the catalogue's keys as strings so they can be counted and compared to textKeys as
    // an unordered set.
    QSet<QString> listed;
    for (const Entry &entry : catalogue) {
        // Labels any failing expectation in this pass with its key, so one wrong text among
        // hundreds can be found from the test output alone.
        SCOPED_TRACE(entry.key);
        // EXPECT, not ASSERT, so a wrong text is reported and the loop goes on checking the rest
        // of the catalogue.
        EXPECT_EQ(localizedKey(entry.key), displayText(entry));
        // Inserting into a set drops repeats: a key listed twice in the catalogue adds nothing and
        // makes the count below fall short.
        listed.insert(QString::fromUtf8(entry.key));
    }
    // The count of distinct keys pins the catalogue's size. Adding a text to the program means
    // adding an entry here and raising this number, or the test fails.
    EXPECT_EQ(listed.size(), 302);

    // The catalogue holds exactly these keys.
    QSet<QString> keys;
    // textKeys is iterated the same way as the catalogue; converting to a QSet makes the
    // comparison ignore order and repeats on that side too.
    for (const char *key : textKeys)
        keys.insert(QString::fromUtf8(key));
    // Set equality checks both directions at once: no catalogue key missing from the program and
    // no program key left out of the catalogue.
    EXPECT_EQ(keys, listed);

    // The compile-time checked form reads the same table.
    EXPECT_EQ(localized("common.action.ok"), QStringLiteral("OK"));
    // The checked form gives the display text, not the translators' comment, matching what
    // displayText expects for the same key.
    EXPECT_EQ(localized("common.title.copy"), QStringLiteral("Copy"));
    EXPECT_EQ(localized("ssh.status.connecting"), QStringLiteral("Connecting…"));
}

// Scans every text the program can show for a run of ASCII periods. Any two periods in a row fail,
// so a three-dot ellipsis written as periods is caught, and so is any other doubled period.
TEST(Localized, ellipsesAreTheSingleCharacter)
{
    // Reads through localizedKey with each key from textKeys, so the check covers the live table
    // rather than the catalogue above.
    for (const char *key : textKeys) {
        const QString text = localizedKey(key);
        // The trace carries the text rather than the key, since the offending characters are what
        // a failure report needs to show.
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(QStringLiteral("..")));
    }
    // One positive case confirms the ellipsis really is U+2026 at the end of a known text, so the
    // loop above cannot pass merely because no ellipsis exists at all.
    EXPECT_TRUE(localized("common.action.new-tag").endsWith(QChar(0x2026)));
}

// Each case pairs a label as written, with & before the mnemonic letter, with the label as it
// should appear without one.
TEST(Localized, withoutMnemonicDropsTheMarkAndKeepsAnAmpersand)
{
    // An unnamed struct is enough because the cases are only used in the loop below.
    const struct
    {
        // Label as written, where a single & marks the next character as the mnemonic and &&
        // stands for a literal ampersand.
        QString text;
        // Expected result. In the second case "&Export" loses its mark and "R&&D" becomes "R&D".
        // In the fifth, "&&&x" reads as "&&", giving "&", then "&x", whose mark is dropped,
        // leaving "&x".
        QString shown;
    } cases[] = {
        {u"Connect In Tarn S&hell"_s, u"Connect In Tarn Shell"_s},
        {u"&Export “R&&D”…"_s, u"Export “R&D”…"_s},
        {u"Plain"_s, u"Plain"_s},
        {u"ends with &"_s, u"ends with &"_s},
        {u"&&&x"_s, u"&x"_s},
    };
    // A text without any &, or with a lone & at its very end, must come back unchanged, since
    // nothing follows that mark to be a mnemonic letter.
    for (const auto &c : cases)
        EXPECT_EQ(withoutMnemonic(c.text), c.shown) << c.text.toStdString();
}

// A lookup that finds no text must give back the key itself, both through the global lookup and
// through a table loaded from a folder with no strings tables.
TEST(Localized, aKeyWithoutTextReadsAsTheKey)
{
    // The key is well formed but absent from textKeys; the result is the key string itself, not an
    // empty string.
    EXPECT_EQ(localizedKey("common.action.no-such-thing"), QStringLiteral("common.action.no-such-thing"));

    // A folder without strings tables: every text is its key, the OK button reads its key.
    const QTemporaryDir empty;
    // ASSERT stops the test here if the temporary folder could not be made, since the table checks
    // below would then mean nothing.
    ASSERT_TRUE(empty.isValid());
    // Built from the empty folder's path alone, without a locale; the folder is removed again when
    // empty goes out of scope at the end of the test.
    const TextTable table(empty.path());
    // With nothing to read, the table must report that it did not load, and yet still answer
    // lookups.
    EXPECT_FALSE(table.isLoaded());
    // Even a key that exists in the program's table reads as itself here, because this table has
    // no texts at all.
    EXPECT_EQ(table.text("common.action.ok"), QStringLiteral("common.action.ok"));
}

// Each locale must still load a table from the program's text folder and give the English text for
// a known key.
TEST(Localized, languagesWithoutATableReadEnglish)
{
    // Includes an English variant and the "C" locale as well as two other languages; all four must
    // end in the same English text.
    for (const char *locale : {"de_DE", "ja_JP", "en_GB", "C"}) {
        // Labels failures with the locale, since the key and the expected text are the same on
        // every pass.
        SCOPED_TRACE(locale);
        // Brace construction with the folder and the locale; QLocale parses the name such as
        // "de_DE" into a language and territory.
        const TextTable table{QLatin1String(textTableFolder), QLocale(QLatin1String(locale))};
        // isLoaded must be true for every locale here, unlike the empty folder above, so the
        // English reached below comes from the table and not from the key fallback.
        EXPECT_TRUE(table.isLoaded());
        EXPECT_EQ(table.text("ssh.status.connected"), QStringLiteral("Connected"));
    }
}

// Eight threads read every key at the same moment; each must see the same sequence of texts, so no
// thread sees a partly built or different table.
TEST(Localized, threadsAskingAtOnceReadTheSameTexts)
{
    // Sized to eight before any thread starts and never resized afterwards, so the reference each
    // thread holds to its own vector stays valid until the joins.
    std::vector<std::vector<QString>> seen(8);
    // Holds the running threads; growing this vector moves std::thread objects but not the seen
    // vectors they write into.
    std::vector<std::thread> threads;
    for (auto &texts : seen) {
        // Each thread writes only to its own vector, so the results need no locking; the shared
        // part is the lookup itself.
        threads.emplace_back([&texts] {
            // Every thread walks textKeys in the same order, which makes the vectors comparable
            // element by element.
            for (const char *key : textKeys)
                texts.push_back(localizedKey(key));
        });
    }
    // All threads are joined before any result is read; reading seen earlier would race with the
    // writers.
    for (std::thread &thread : threads)
        thread.join();
    // Comparing each vector with the first finds any thread whose texts differ in content or in
    // length.
    for (const auto &texts : seen)
        EXPECT_EQ(texts, seen.front());
    // Besides agreeing with each other, the texts must be right: the first key in textKeys must
    // read "OK", so the threads did not all agree on fallback keys.
    EXPECT_EQ(seen.front().front(), QStringLiteral("OK"));
}

// Placeholders fill from left to right: each %@ or %d takes the next argument, %% becomes a single
// %, and anything else after % stays as written.
TEST(Localized, formattedFillsPlaceholdersInOrder)
{
    // Arguments are held as strings in a vector, so a case can list zero, one or two of them.
    struct Case
    {
        // Format string with %@, %d or %% as the table would give it.
        QString format;
        // Arguments in placeholder order; the switch below turns them into the braced list
        // formatted takes.
        std::vector<QString> arguments;
        // Text expected after filling, traced by hand for each case.
        QString expected;
    };
    // The missing-argument case leaves the second %@ in place ("one and %@"), and the last two
    // cases show that a % at the end or before an unknown letter is copied as it is.
    const Case cases[] = {
        {u"Enter %@'s password:"_s, {u"bob"_s}, u"Enter bob's password:"_s},
        {u"Are you sure you want to change %@ sync to %@ sync?"_s, {u"iCloud"_s, u"Folder"_s},
         u"Are you sure you want to change iCloud sync to Folder sync?"_s},
        {u"%d items were added"_s, {u"12"_s}, u"12 items were added"_s},
        {u"100%% of %@"_s, {u"x"_s}, u"100% of x"_s},
        // A missing argument leaves its placeholder; a surplus one is ignored.
        {u"%@ and %@"_s, {u"one"_s}, u"one and %@"_s},
        {u"no placeholder"_s, {u"unused"_s}, u"no placeholder"_s},
        // Arguments are inserted as they are, never read as placeholders themselves.
        {u"%@ then %@"_s, {u"%@"_s, u"b"_s}, u"%@ then b"_s},
        {u"ends with %"_s, {}, u"ends with %"_s},
        {u"%x stays"_s, {u"a"_s}, u"%x stays"_s},
    };
    // Each case is traced by its format string, since several share arguments.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        QString result;
        // formatted takes a braced list, so the vector's size picks how many elements to write
        // out; the default branch passes only the first two, so no case here lists more.
        switch (c.arguments.size()) {
        // An empty list checks that a format with no placeholders, or a lone %, needs no arguments
        // at all.
        case 0: result = formatted(c.format, {}); break;
        case 1: result = formatted(c.format, {c.arguments[0]}); break;
        default: result = formatted(c.format, {c.arguments[0], c.arguments[1]}); break;
        }
        // The seventh case shows arguments are not scanned again: the first %@ becomes the text
        // "%@", and the second still takes "b".
        EXPECT_EQ(result, c.expected);
    }
    // An int fills %d in a real table text; 3 needs no digit grouping, so the result does not
    // depend on the locale.
    EXPECT_EQ(formatted(localized("profile.delete-multiple.alert.message"), {3}),
              QStringLiteral("Are you sure you want to delete the 3 selected tunnels?"));
    const QStringList selection{u"a"_s, u"b"_s};
    // qsizetype from QList::size() is accepted as a %d argument; two entries give "2 items were
    // added".
    EXPECT_EQ(formatted(localized("profile.import.added.message.plural"), {selection.size()}),
              QStringLiteral("2 items were added"));
    // A negative qint64 is written with its minus sign, and a number and a string mix in one call,
    // each going to its own placeholder.
    EXPECT_EQ(formatted(u"%d of %@"_s, {qint64(-7), u"x"_s}), QStringLiteral("-7 of x"));
}

// Every count the program shows, at one, two and a number large enough to group: singular or plural as the count
// asks, the digits grouped as the locale writes them.
TEST(Localized, CountsReadInTheirNumberAndGroupTheirDigits)
{
    // A default-constructed QLocale copies the process default in force now, so the test can put
    // it back at the end.
    const QLocale before;
    // Fixes US English so the comma is the group separator, whatever locale the machine running
    // the tests has. Every check in this test uses EXPECT, so a failure still reaches the
    // restoring line.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // One row per counted text: the singular and plural keys with the expected results at 1, 2 and
    // 1200.
    struct Case
    {
        // A null pointer marks a text that has no singular key; the one field is then left empty
        // and not checked.
        const char *singular; // none: the text is only shown for two or more
        // Plural key, checked at 2 and 1200 for every row.
        const char *plural;
        // Expected result with 1 through the singular key.
        QString one;
        // Expected result with 2 through the plural key; two needs no grouping.
        QString two;
        // 1200 is the smallest kind of number with a group: four digits give "1,200" in US
        // English.
        QString many; // 1200
    };
    const Case cases[] = {
        {"profile.import.added.message", "profile.import.added.message.plural", u"1 item was added"_s,
         u"2 items were added"_s, u"1,200 items were added"_s},
        {"profile.import.replaced.message", "profile.import.replaced.message.plural", u"1 item was replaced"_s,
         u"2 items were replaced"_s, u"1,200 items were replaced"_s},
        {"profile.import.skipped.message", "profile.import.skipped.message.plural", u"1 item was skipped"_s,
         u"2 items were skipped"_s, u"1,200 items were skipped"_s},
        {nullptr, "profile.menu-item.export-multiple-tunnel", {}, u"&Export 2 Tunnels…"_s,
         u"&Export 1,200 Tunnels…"_s},
        {nullptr, "tunnel.info.several-selected", {}, u"2 Tunnels Selected"_s, u"1,200 Tunnels Selected"_s},
        {nullptr, "profile.delete-multiple.alert.message", {},
         u"Are you sure you want to delete the 2 selected tunnels?"_s,
         u"Are you sure you want to delete the 1,200 selected tunnels?"_s},
        {nullptr, "profile.delete-multiple.alert.informative", {},
         u"2 tunnels will be deleted immediately. You can't undo this action."_s,
         u"1,200 tunnels will be deleted immediately. You can't undo this action."_s},
        {nullptr, "profile.import.progress.saving", {}, u"Saving 2 tunnels…"_s, u"Saving 1,200 tunnels…"_s},
        {nullptr, "identity.delete-multiple.alert.message", {},
         u"Are you sure you want to delete the 2 selected identities?"_s,
         u"Are you sure you want to delete the 1,200 selected identities?"_s},
        {"time.relative.minutes", "time.relative.minutes.plural", u"1 minute ago"_s, u"2 minutes ago"_s,
         u"1,200 minutes ago"_s},
        {"time.relative.hours", "time.relative.hours.plural", u"1 hour ago"_s, u"2 hours ago"_s,
         u"1,200 hours ago"_s},
        {"status.tooltip.connected", "status.tooltip.connected.plural", u"1 tunnel connected"_s,
         u"2 tunnels connected"_s, u"1,200 tunnels connected"_s},
        {"status.tooltip.retrying", "status.tooltip.retrying.plural", u"1 tunnel down, retrying"_s,
         u"2 tunnels down, retrying"_s, u"1,200 tunnels down, retrying"_s},
    };
    // Every row's plural text is checked at two and at 1200, and its singular text at one where a
    // singular exists.
    for (const Case &c : cases) {
        // The plural key names each row, since it is set in every case while the singular may be
        // null.
        SCOPED_TRACE(c.plural);
        // Looked up once and reused for the int and qsizetype checks below.
        const QString plural = localizedKey(c.plural);
        // Rows with a null singular skip this check, because those texts are only shown for two or
        // more.
        if (c.singular) {
            EXPECT_EQ(formatted(localizedKey(c.singular), {1}), c.one);
        }
        // Two gives the plural text with a plain "2", which confirms the plural key is the right
        // text for two.
        EXPECT_EQ(formatted(plural, {2}), c.two);
        // An int argument of 1200 gets grouped: "1,200" under the US English default set above.
        EXPECT_EQ(formatted(plural, {1200}), c.many);
        // The same count as qsizetype, the type QList::size() returns, must group the same way, so
        // a container's size can be passed directly.
        EXPECT_EQ(formatted(plural, {qsizetype(1200)}), c.many) << "a container's size";
    }
    // counted chooses between the two keys by the count: with 1 it reads the singular key and
    // fills in "1".
    EXPECT_EQ(counted(1, "profile.import.added.message", "profile.import.added.message.plural"),
              u"1 item was added"_s);
    // With 1200 it reads the plural key and groups the digits, just as formatted does above.
    EXPECT_EQ(counted(1200, "profile.import.added.message", "profile.import.added.message.plural"),
              u"1,200 items were added"_s);
    // Both %d placeholders in one text are grouped: 1200 and 25000 become "1,200" and "25,000".
    EXPECT_EQ(formatted(localized("profile.export.progress.writing"), {1200, 25000}),
              u"Writing the file: 1,200 of 25,000 KB"_s);

    // Grouped as the locale of the moment writes it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Changing the default locale changes the grouping on the next call: German uses a period, so
    // 1200 reads "1.200".
    EXPECT_EQ(formatted(localized("tunnel.info.several-selected"), {1200}), u"1.200 Tunnels Selected"_s);
    // Puts back the default saved at the start, so later tests in the same process see the locale
    // they began with.
    QLocale::setDefault(before);
}

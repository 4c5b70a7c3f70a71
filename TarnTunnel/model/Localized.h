#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <QtGlobal>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace tarn {

// Every text that the program composes for the user, by its dotted key, with its English wording. lupdate reads
// this list (the //% lines are the English texts, //: lines hints for translators) into the English strings table
// that the build compiles and embeds; display texts come from that table, never from this list.
inline constexpr const char *textKeys[] = {
    // Common actions, titles, punctuation and notifications.
    //% "OK"
    QT_TRID_NOOP("common.action.ok"),
    //% "Cancel"
    QT_TRID_NOOP("common.action.cancel"),
    //% "&Save"
    QT_TRID_NOOP("common.action.save"),
    //% "Don't Save"
    QT_TRID_NOOP("common.action.dont-save"),
    //% "&Delete"
    QT_TRID_NOOP("common.action.delete"),
    //% "P&in"
    QT_TRID_NOOP("common.action.pin"),
    //% "Unp&in"
    QT_TRID_NOOP("common.action.unpin"),
    //% "&Rename"
    QT_TRID_NOOP("common.action.rename"),
    //% "Reconnect"
    QT_TRID_NOOP("common.action.reconnect"),
    //% "Don't Reconnect"
    QT_TRID_NOOP("common.action.dont-reconnect"),
    //% "Create"
    QT_TRID_NOOP("common.action.create"),
    //% "No"
    QT_TRID_NOOP("common.action.no"),
    //% "Yes"
    QT_TRID_NOOP("common.action.yes"),
    //% "&Settings"
    QT_TRID_NOOP("common.title.settings"),
    //% "Duplicate"
    QT_TRID_NOOP("common.title.duplicate"),
    //% "New &Tag…"
    QT_TRID_NOOP("common.action.new-tag"),
    //% "Disable"
    QT_TRID_NOOP("common.action.disable"),
    //% "Change"
    QT_TRID_NOOP("common.action.change"),
    //% "Select"
    QT_TRID_NOOP("common.action.select"),
    //% "Save and Quit"
    QT_TRID_NOOP("common.action.save-and-quit"),
    //% "C&onnect"
    QT_TRID_NOOP("common.action.connect"),
    //% "Disco&nnect"
    QT_TRID_NOOP("common.action.disconnect"),
    //: (noun)
    //% "Copy"
    QT_TRID_NOOP("common.title.copy"),
    //: (verb: the Edit command)
    //% "&Copy"
    QT_TRID_NOOP("common.action.copy"),
    //% "&Paste"
    QT_TRID_NOOP("common.action.paste"),
    //% ","
    QT_TRID_NOOP("common.punctuation.comma"),
    //% "."
    QT_TRID_NOOP("common.punctuation.period"),
    //% "&Show Tags"
    QT_TRID_NOOP("common.action.show-tags"),
    //% "&Hide Tags"
    QT_TRID_NOOP("common.action.hide-tags"),
    //% "Do you want to save the changes before quitting?"
    QT_TRID_NOOP("common.save-before-quit.alert"),
    //% "Connection Interrupted"
    QT_TRID_NOOP("common.notification.connection-interrupted"),
    //% "Connection Restored"
    QT_TRID_NOOP("common.notification.connection-restored"),
    //% "Connect Failed"
    QT_TRID_NOOP("common.notification.connect-failed"),
    //% "Retrying Stopped"
    QT_TRID_NOOP("common.notification.retrying-stopped"),
    //% "The server refused the login."
    QT_TRID_NOOP("ssh.retry.stopped.login-refused"),
    //% "The one retry attempt was used."
    QT_TRID_NOOP("ssh.retry.stopped.attempts-used"),
    //% "All %d retry attempts were used."
    QT_TRID_NOOP("ssh.retry.stopped.attempts-used.plural"),
    //% "The tunnel could not be started."
    QT_TRID_NOOP("ssh.retry.stopped.not-started"),
    //% "The network has changed: connecting again."
    QT_TRID_NOOP("ssh.network.changed"),
    //% "No tunnels connected"
    QT_TRID_NOOP("status.tooltip.connected.none"),
    //% "%d tunnel connected"
    QT_TRID_NOOP("status.tooltip.connected"),
    //% "%d tunnels connected"
    QT_TRID_NOOP("status.tooltip.connected.plural"),
    //% "%d tunnel down, retrying"
    QT_TRID_NOOP("status.tooltip.retrying"),
    //% "%d tunnels down, retrying"
    QT_TRID_NOOP("status.tooltip.retrying.plural"),

    // The main window's menus.
    //% "&File"
    QT_TRID_NOOP("menu.file"),
    //% "&Edit"
    QT_TRID_NOOP("menu.edit"),
    //% "&View"
    QT_TRID_NOOP("menu.view"),
    //% "&Tunnel"
    QT_TRID_NOOP("menu.tunnel"),
    //% "&Help"
    QT_TRID_NOOP("menu.help"),
    //% "&Close Window"
    QT_TRID_NOOP("menu.close-window"),
    //% "&Find"
    QT_TRID_NOOP("menu.find"),

    // ssh states, messages and askpass dialogs.
    //% "Equivalent Command: %@"
    QT_TRID_NOOP("ssh.common.equivalent-command"),
    //% "Not Connected"
    QT_TRID_NOOP("ssh.status.not-connected"),
    //% "Disconnected"
    QT_TRID_NOOP("ssh.status.disconnected"),
    //% "Connecting…"
    QT_TRID_NOOP("ssh.status.connecting"),
    //% "Connection failed, retry after 3s…"
    QT_TRID_NOOP("ssh.status.retrying"),
    //: A tray menu item of a tunnel that is connected without something it was asked for: its name, then why.
    //% "%@ — %@"
    QT_TRID_NOOP("status-menu.profile.shortfall"),
    //% "Connected"
    QT_TRID_NOOP("ssh.status.connected"),
    //% "Disconnecting…"
    QT_TRID_NOOP("ssh.status.disconnecting"),
    //% "Jumping…"
    QT_TRID_NOOP("ssh.status.jumping"),
    //% "Authenticating…"
    QT_TRID_NOOP("ssh.status.authenticating"),
    //% "Abnormal Disconnect"
    QT_TRID_NOOP("ssh.status.abnormal-disconnect"),
    //% "The OpenSSH process terminated unexpectedly."
    QT_TRID_NOOP("ssh.openssh.exited-unexpectedly"),
    //% "Too many open files: the tunnel cannot start while so many others are running. Disconnect some and connect again."
    QT_TRID_NOOP("ssh.openssh.too-many-open-files"),
    //% "Using %@"
    QT_TRID_NOOP("ssh.helper.use-with-version"),
    //% "Version outdated, please download and install the latest version of Tarn Helper from our website: %@"
    QT_TRID_NOOP("ssh.helper.outdated.error.message"),
    //% "The installation looks damaged: %@ did not answer as expected. Install the application again."
    QT_TRID_NOOP("ssh.install-damaged.error.message"),
    //% "Input Required"
    QT_TRID_NOOP("ssh.askpass.input.title"),
    //% "Authentication"
    QT_TRID_NOOP("ssh.askpass.auth.title"),
    //% "Input"
    QT_TRID_NOOP("ssh.askpass.input.placeholder"),
    //% "Enter %@'s password:"
    QT_TRID_NOOP("ssh.askpass.prompt.password"),
    //% "Password"
    QT_TRID_NOOP("ssh.askpass.type.password"),
    //% "Remember the password in the keyring"
    QT_TRID_NOOP("ssh.askpass.password.remember"),
    //% "Enter passphrase for key: %@"
    QT_TRID_NOOP("ssh.askpass.prompt.passphrase"),
    //% "Passphrase"
    QT_TRID_NOOP("ssh.askpass.type.passphrase"),
    //% "Remember the passphrase in the keyring"
    QT_TRID_NOOP("ssh.askpass.passphrase.remember"),
    //% "Answer %@'s question:"
    QT_TRID_NOOP("ssh.askpass.prompt.answer"),
    //% "Remember the answer in the keyring"
    QT_TRID_NOOP("ssh.askpass.answer.remember"),
    //% "Confirmation"
    QT_TRID_NOOP("ssh.askpass.type.permission"),
    //% "The last answer was not accepted. Please try again."
    QT_TRID_NOOP("ssh.askpass.refused"),
    //% "The keyring did not keep the answer to remember (%@); it will be asked for again."
    QT_TRID_NOOP("ssh.askpass.remember.failed"),

    // Options that make ssh run a program on this computer, not yet confirmed here.
    //% "Run a Program on This Computer?"
    QT_TRID_NOOP("ssh.local-command.title"),
    //% "Connecting “%@” makes ssh run or load these programs on this computer. The values did not come from this computer's editor (an import, a paste, a drop or another machine). Run them only if you trust them."
    QT_TRID_NOOP("ssh.local-command.message"),
    //% "Run"
    QT_TRID_NOOP("ssh.local-command.run"),
    //% "Not connected: these options would make ssh run a program on this computer, and their values have not been confirmed on this machine: %@. Connect from the window to confirm them."
    QT_TRID_NOOP("ssh.local-command.refused"),
    //% "Not connected: running %@ on this computer was cancelled."
    QT_TRID_NOOP("ssh.local-command.cancelled"),
    //% "Not connected: the private key “%@” is no longer among the identities. Choose a key in the profile's editor."
    QT_TRID_NOOP("ssh.identity.missing"),
    //% "Not Connected Automatically"
    QT_TRID_NOOP("ssh.local-command.autoconnect.title"),
    //% "%@: options that make ssh run a program on this computer wait for your confirmation. Connect to confirm them."
    QT_TRID_NOOP("ssh.local-command.autoconnect.message"),

    // Profiles.
    //% "Are you sure you want to delete the tunnel “%@”?"
    QT_TRID_NOOP("profile.delete-single.alert.message"),
    //% "This tunnel will be deleted immediately. You can't undo this action."
    QT_TRID_NOOP("profile.delete-single.alert.informative"),
    //% "Are you sure you want to delete the %d selected tunnels?"
    QT_TRID_NOOP("profile.delete-multiple.alert.message"),
    //% "%d tunnels will be deleted immediately. You can't undo this action."
    QT_TRID_NOOP("profile.delete-multiple.alert.informative"),
    //% "Unnamed"
    QT_TRID_NOOP("profile.name.unnamed"),
    //% "## Quick Help"
    QT_TRID_NOOP("profile.settings.quick-help"),
    //% "Option"
    QT_TRID_NOOP("profile.editor.options.column.option"),
    //% "Value"
    QT_TRID_NOOP("profile.editor.options.column.value"),
    //% "Descriptive name conflicts"
    QT_TRID_NOOP("profile.name.conflict.alert.message"),
    //% "Descriptive names can't be blank."
    QT_TRID_NOOP("profile.name.cannot-blank.alert.message"),
    //% "Please choose a different name."
    QT_TRID_NOOP("profile.name.conflict.alert.informative"),
    //% "Do you want to save the changes you made?"
    QT_TRID_NOOP("profile.cancel.alert.message"),
    //% "Your changes will be lost if you don't save them."
    QT_TRID_NOOP("profile.cancel.alert.informative"),
    //% "Would you like to reconnect “%@” for changes to take effect?"
    QT_TRID_NOOP("profile.reconnect.alert.message"),
    //% "An item named “%@” already exists. Do you want to replace it with the one you’re importing?"
    QT_TRID_NOOP("profile.import.replace-alert.message"),
    //% "Replace"
    QT_TRID_NOOP("profile.import.replace-alert.replace"),
    //% "Skip"
    QT_TRID_NOOP("profile.import.replace-alert.skip"),
    //% "Keep Both"
    QT_TRID_NOOP("profile.import.replace-alert.keep-both"),
    //% "Apply to all remaining conflicts"
    QT_TRID_NOOP("profile.import.replace-alert.apply-to-all"),
    //% "Import from:"
    QT_TRID_NOOP("profile.import.panel.label"),
    //% "Export As:"
    QT_TRID_NOOP("profile.export.panel.label"),
    //% "Successfully imported."
    QT_TRID_NOOP("profile.import.succeed.message"),
    //% "Failed to import!"
    QT_TRID_NOOP("profile.import.failure.message"),
    //% "%d item was added"
    QT_TRID_NOOP("profile.import.added.message"),
    //% "%d items were added"
    QT_TRID_NOOP("profile.import.added.message.plural"),
    //% "%d item was replaced"
    QT_TRID_NOOP("profile.import.replaced.message"),
    //% "%d items were replaced"
    QT_TRID_NOOP("profile.import.replaced.message.plural"),
    //% "%d item was skipped"
    QT_TRID_NOOP("profile.import.skipped.message"),
    //% "%d items were skipped"
    QT_TRID_NOOP("profile.import.skipped.message.plural"),
    //% "Importing “%@”"
    QT_TRID_NOOP("profile.import.progress.title"),
    //% "Reading the file…"
    QT_TRID_NOOP("profile.import.progress.reading"),
    //% "Entries read: %d of %d"
    QT_TRID_NOOP("profile.import.progress.entries"),
    //% "Saving %d tunnels…"
    QT_TRID_NOOP("profile.import.progress.saving"),
    //% "Showing the saved tunnels…"
    QT_TRID_NOOP("profile.import.progress.saved"),
    //% "Cancelling…"
    QT_TRID_NOOP("profile.backup.progress.cancelling"),
    //% "Exporting to “%@”"
    QT_TRID_NOOP("profile.export.progress.title"),
    //% "Tunnels read: %d of %d"
    QT_TRID_NOOP("profile.export.progress.entries"),
    //% "Writing the file: %d of %d KB"
    QT_TRID_NOOP("profile.export.progress.writing"),
    //% "The file “%@” could not be written: %@"
    QT_TRID_NOOP("profile.export.write-failed"),
    //% "No tunnels were found in “%@”: it holds no list of tunnels, neither as a whole nor under “profiles” or “hosts”."
    QT_TRID_NOOP("profile.import.no-list.message"),
    //% "No tunnels were found in “%@”: its list of tunnels is empty."
    QT_TRID_NOOP("profile.import.empty-list.message"),
    //% "This tunnel"
    QT_TRID_NOOP("profile.name.fallback-tunnel"),
    //% "Search"
    QT_TRID_NOOP("profile.search.placeholder"),
    //: Above the hint of a list that holds no tunnel yet.
    //% "No tunnels yet"
    QT_TRID_NOOP("profile.list.empty.title"),
    //: The menu paths and shortcuts of New Tunnel and Import Tunnels, as in "File ▸ New Tunnel (Ctrl+N)".
    //% "Choose %@ ▸ %@ (%@) to make your first tunnel, or %@ ▸ %@ (%@) to bring in tunnels from a file."
    QT_TRID_NOOP("profile.list.empty.hint"),
    //% "Pinned"
    QT_TRID_NOOP("profile.section.pinned"),
    //% "Unpinned"
    QT_TRID_NOOP("profile.section.unpinned"),
    //% "&Export…"
    QT_TRID_NOOP("profile.menu-item.export.default"),
    //% "&Export “%@”…"
    QT_TRID_NOOP("profile.menu-item.export-single"),
    //% "&New Tunnel…"
    QT_TRID_NOOP("profile.menu-item.new-tunnel"),
    //% "D&uplicate Tunnel"
    QT_TRID_NOOP("profile.menu-item.duplicate-tunnel"),
    //% "Export &All Tunnels…"
    QT_TRID_NOOP("profile.menu-item.export-all-tunnel"),
    //% "&Export %d Tunnels…"
    QT_TRID_NOOP("profile.menu-item.export-multiple-tunnel"),
    //% "&Import Tunnels…"
    QT_TRID_NOOP("profile.menu-item.import-tunnel"),

    // Tags.
    //% "Untagged"
    QT_TRID_NOOP("tag.name.untagged"),
    //% "Tag name conflicts"
    QT_TRID_NOOP("tag.name.conflict.alert.message"),
    //% "Tag names can't be blank."
    QT_TRID_NOOP("tag.name.cannot-blank.alert.message"),
    //% "Unnamed Tag"
    QT_TRID_NOOP("tag.unnamed-tag"),
    //% "Would you like to delete the tag “%@”?"
    QT_TRID_NOOP("tag.delete-single.alert.message"),
    //% "You can’t undo this action."
    QT_TRID_NOOP("tag.delete-single.alert.informative"),
    //% "Tunnels"
    QT_TRID_NOOP("tag.outline.root-item-tunnel"),

    // Tunnels and port forwardings.
    //% "Turn into a control master connection?"
    QT_TRID_NOOP("tunnel.controlmaster.alert.message"),
    //% "In general, a tunnel contains at least one port forwarding. But sometimes you might want a dedicated control master connection, for which port forwardings are optional."
    QT_TRID_NOOP("tunnel.controlmaster.alert.informative"),
    //% "Multiplexing Howto…"
    QT_TRID_NOOP("tunnel.controlmaster.alert.button"),
    //% "Dynamic"
    QT_TRID_NOOP("tunnel.port-forwarding.dynamic"),
    //% "Local"
    QT_TRID_NOOP("tunnel.port-forwarding.local"),
    //% "Remote"
    QT_TRID_NOOP("tunnel.port-forwarding.remote"),
    //% "&New Port Forwarding"
    QT_TRID_NOOP("tunnel.menu.port-fowarding.new"),
    //% "D&uplicate Port Forwarding"
    QT_TRID_NOOP("tunnel.menu.port-fowarding.duplicate"),
    //% "Enter the target address."
    QT_TRID_NOOP("tunnel.port-forwarding.target.invalid"),
    //% "On"
    QT_TRID_NOOP("tunnel.port-forwarding.enabled"),
    //% "Type"
    QT_TRID_NOOP("tunnel.port-forwarding.type"),
    //% "Listen on"
    QT_TRID_NOOP("tunnel.port-forwarding.bind"),
    //% "Forward to"
    QT_TRID_NOOP("tunnel.port-forwarding.target"),
    //% "Note"
    QT_TRID_NOOP("tunnel.port-forwarding.note"),
    //: Shown in an empty cell of the forwardings table: the address the tunnel listens on.
    //% "Address"
    QT_TRID_NOOP("tunnel.port-forwarding.bind-address.placeholder"),
    //: Shown in an empty cell of the forwardings table: the port the tunnel listens on.
    //% "Port"
    QT_TRID_NOOP("tunnel.port-forwarding.bind-port.placeholder"),
    //: Shown in an empty cell of the forwardings table: the host the tunnel forwards to.
    //% "Host"
    QT_TRID_NOOP("tunnel.port-forwarding.target-address.placeholder"),
    //: Shown in an empty cell of the forwardings table: the port on that host.
    //% "Host port"
    QT_TRID_NOOP("tunnel.port-forwarding.target-port.placeholder"),
    //% "Connect A&ll"
    QT_TRID_NOOP("tunnel.action.connect-all"),
    //% "Dis&connect All"
    QT_TRID_NOOP("tunnel.action.disconnect-all"),
    //% "&Toggle Connect"
    QT_TRID_NOOP("tunnel.action.toggle-connect"),
    //% "Connect In Tarn S&hell"
    QT_TRID_NOOP("tunnel.title.connect-in-tarnshell"),
    //% "Please install Tarn Shell"
    QT_TRID_NOOP("tunnel.title.install-tarnshell"),

    // The tunnel information pane.
    //% "User"
    QT_TRID_NOOP("tunnel.info.user"),
    //% "Tags"
    QT_TRID_NOOP("tunnel.info.tags"),
    //% "Port Forwardings"
    QT_TRID_NOOP("tunnel.info.forwardings"),
    //% "SSH Command"
    QT_TRID_NOOP("tunnel.info.ssh-command"),
    //% "Key Exchange"
    QT_TRID_NOOP("tunnel.info.key-exchange"),
    //% "Destination"
    QT_TRID_NOOP("tunnel.info.destination"),
    //% "Authentication"
    QT_TRID_NOOP("tunnel.info.authentication"),
    //% "Methods"
    QT_TRID_NOOP("tunnel.info.auth-methods"),
    //% "Identity"
    QT_TRID_NOOP("tunnel.info.identity"),
    //% "Host Key"
    QT_TRID_NOOP("tunnel.info.host-key"),
    //% "Algorithm"
    QT_TRID_NOOP("tunnel.info.algorithm"),
    //% "Cipher Client to Server"
    QT_TRID_NOOP("tunnel.info.cipher-ctos"),
    //% "Cipher Server to Client"
    QT_TRID_NOOP("tunnel.info.cipher-stoc"),
    //% "Connect automatically"
    QT_TRID_NOOP("tunnel.info.auto-connect"),
    //% "Log"
    QT_TRID_NOOP("tunnel.info.log"),
    //% "Open in Tarn Shell"
    QT_TRID_NOOP("tunnel.info.open-shell"),
    //% "No Tunnel Selected"
    QT_TRID_NOOP("tunnel.info.no-selection"),
    //% "%d Tunnels Selected"
    QT_TRID_NOOP("tunnel.info.several-selected"),

    // The profile editor.
    //% "Address"
    QT_TRID_NOOP("profile.editor.address"),
    //% "Port"
    QT_TRID_NOOP("profile.editor.port"),
    //% "User"
    QT_TRID_NOOP("profile.editor.user"),
    //% "Icon"
    QT_TRID_NOOP("profile.editor.icon"),
    //% "Port Forwardings"
    QT_TRID_NOOP("profile.editor.forwardings"),
    //% "Tunnel"
    QT_TRID_NOOP("profile.editor.tunnel-options"),
    //% "Notify when the tunnel connects, drops or cannot connect"
    QT_TRID_NOOP("profile.editor.user-notification"),
    //% "Retry Attempts"
    QT_TRID_NOOP("profile.editor.retry-attempts"),
    //% "How often a tunnel that dropped or could not connect is tried again, 3 seconds apart"
    QT_TRID_NOOP("profile.editor.retry-attempts.tip"),
    //% "Enter the server's address."
    QT_TRID_NOOP("profile.editor.address.invalid"),
    //% "Enter a port from 1 to 65535."
    QT_TRID_NOOP("profile.editor.port.invalid"),
    //% "Address Family"
    QT_TRID_NOOP("profile.editor.address-family"),
    //% "IPv4"
    QT_TRID_NOOP("profile.editor.family.ipv4"),
    //% "IPv6"
    QT_TRID_NOOP("profile.editor.family.ipv6"),
    //% "Any"
    QT_TRID_NOOP("profile.editor.family.any"),
    //% "None"
    QT_TRID_NOOP("profile.editor.identity.none"),
    //% "Select…"
    QT_TRID_NOOP("profile.editor.identity.select"),
    //% "General"
    QT_TRID_NOOP("profile.editor.tab.general"),
    //% "Connection"
    QT_TRID_NOOP("profile.editor.tab.connection"),
    //% "Advanced"
    QT_TRID_NOOP("profile.editor.tab.advanced"),
    //% "Descriptive Name"
    QT_TRID_NOOP("profile.editor.name.placeholder"),
    //% "Tags, separated by commas"
    QT_TRID_NOOP("profile.editor.tags.placeholder"),
    //% "The profile could not be saved."
    QT_TRID_NOOP("profile.save-failed.alert.message"),
    //% "This profile was deleted elsewhere; your changes to it cannot be saved."
    QT_TRID_NOOP("profile.deleted-elsewhere.alert.message"),
    //% "“%@”, which you changed, was deleted on another computer."
    QT_TRID_NOOP("profile.deleted-elsewhere.edited"),
    //% "This profile was changed on another computer; the fields show its changes merged with yours."
    QT_TRID_NOOP("profile.changed-elsewhere.note"),

    // The sibling terminal application.
    //% "default"
    QT_TRID_NOOP("shell.favicon.display-name.default"),

    // Synchronisation.
    //% "None"
    QT_TRID_NOOP("sync.type.none"),
    //% "iCloud"
    QT_TRID_NOOP("sync.type.icloud"),
    //% "Folder"
    QT_TRID_NOOP("sync.type.folder"),
    //% "iCloud is not available"
    QT_TRID_NOOP("sync.icloud.not-available.alert.message"),
    //% "Are you sure you want to disable %@ sync?"
    QT_TRID_NOOP("sync.disable.alert.message"),
    //% "You can enable sync service again any time."
    QT_TRID_NOOP("sync.disable.alert.informative"),
    //% "Are you sure you want to change %@ sync to %@ sync?"
    QT_TRID_NOOP("sync.change.alert.message"),
    //% "You can change sync service back any time."
    QT_TRID_NOOP("sync.change.alert.informative"),
    //% "Select Sync Folder"
    QT_TRID_NOOP("sync.folder.open-panel.title"),
    //% "Select a folder for sync service."
    QT_TRID_NOOP("sync.folder.open-panel.message"),
    //% "Sync with:"
    QT_TRID_NOOP("sync.service.label"),
    //% "Folder:"
    QT_TRID_NOOP("sync.folder.label"),
    //% "Last synced %@"
    QT_TRID_NOOP("sync.last-synced.label"),
    //% "The folder cannot be reached: it is missing or not a folder."
    QT_TRID_NOOP("sync.problem.folder-unreachable"),
    //% "The folder does not answer. Sync tries again once it does."
    QT_TRID_NOOP("sync.problem.folder-not-answering"),
    //% "it does not answer (a network or removable disk may be stuck); try again once it does"
    QT_TRID_NOOP("sync.problem.chosen-folder-not-answering"),
    //% "The last sync failed. Sync tries again; the sync log tells why."
    QT_TRID_NOOP("sync.problem.failed"),
    //% "The folder “%@” cannot be used for sync: %@."
    QT_TRID_NOOP("sync.folder.unusable.alert.message"),
    //% "it does not exist"
    QT_TRID_NOOP("sync.folder.unusable.reason.missing"),
    //% "it is not a folder"
    QT_TRID_NOOP("sync.folder.unusable.reason.not-folder"),
    //% "you cannot write to it or open it"
    QT_TRID_NOOP("sync.folder.unusable.reason.not-writable"),
    //% "iCloud does not exist on Linux. To keep your profiles in step across machines, choose Folder and pick a shared or file-synchronised folder."
    QT_TRID_NOOP("sync.icloud.not-available.alert.informative.linux"),
    //% "just now"
    QT_TRID_NOOP("time.relative.just-now"),
    //% "never"
    QT_TRID_NOOP("time.relative.never"),
    //% "%d minute ago"
    QT_TRID_NOOP("time.relative.minutes"),
    //% "%d minutes ago"
    QT_TRID_NOOP("time.relative.minutes.plural"),
    //% "%d hour ago"
    QT_TRID_NOOP("time.relative.hours"),
    //% "%d hours ago"
    QT_TRID_NOOP("time.relative.hours.plural"),
    //% "yesterday"
    QT_TRID_NOOP("time.relative.yesterday"),
    //% "%d days ago"
    QT_TRID_NOOP("time.relative.days.plural"),

    // The About window.
    //% "Version:"
    QT_TRID_NOOP("about.app.version"),
    //% "Special Thanks:"
    QT_TRID_NOOP("about.app.special-thanks"),
    //% "Release Date:"
    QT_TRID_NOOP("about.app.release-date"),

    // Preferences.
    //% "Import %@"
    QT_TRID_NOOP("preferences.import.panel.title"),
    //% "Import"
    QT_TRID_NOOP("preferences.import.panel.prompt"),
    //% "Please choose %@ files:"
    QT_TRID_NOOP("preferences.import.panel.message"),
    //% "Preferences"
    QT_TRID_NOOP("preferences.window.title"),
    //% "Your preferences could not be saved to “%@”: check that its folder may be written and that the disk has room. Changes apply until the program quits."
    QT_TRID_NOOP("preferences.write-failed"),
    //% "&General"
    QT_TRID_NOOP("preferences.tab.general"),
    //% "&Sync"
    QT_TRID_NOOP("preferences.tab.sync"),
    //% "&Identities"
    QT_TRID_NOOP("preferences.tab.identities"),
    //% "&Advanced"
    QT_TRID_NOOP("preferences.tab.advanced"),
    //% "While running:"
    QT_TRID_NOOP("preferences.general.icon-mode.label"),
    //% "Show a window"
    QT_TRID_NOOP("preferences.general.dock"),
    //% "Show in the tray only"
    QT_TRID_NOOP("preferences.general.menu-bar"),
    //% "Show a window and the tray icon"
    QT_TRID_NOOP("preferences.general.both"),
    //% "This desktop shows no tray icons, so the application keeps its window."
    QT_TRID_NOOP("preferences.general.no-tray.tooltip"),
    //% "SSH agent socket:"
    QT_TRID_NOOP("preferences.advanced.agent-socket.label"),
    //% "SSH config file:"
    QT_TRID_NOOP("preferences.advanced.config-file.label"),
    //% "Choose…"
    QT_TRID_NOOP("preferences.advanced.choose"),
    //% "ssh_config Manual"
    QT_TRID_NOOP("preferences.advanced.config-manual"),

    // Identities (keys and certificates).
    //% "Private Key"
    QT_TRID_NOOP("identity.type.private-key"),
    //% "Certificate"
    QT_TRID_NOOP("identity.type.certificate"),
    //% "Name"
    QT_TRID_NOOP("identity.column.name"),
    //% "Kind"
    QT_TRID_NOOP("identity.column.kind"),
    //% "Location"
    QT_TRID_NOOP("identity.column.location"),
    //% "Import &Private Keys…"
    QT_TRID_NOOP("identity.action.import-private-keys"),
    //% "Import &Certificates…"
    QT_TRID_NOOP("identity.action.import-certificates"),
    //% "Show in File &Manager"
    QT_TRID_NOOP("identity.action.show-in-file-manager"),
    //% "Are you sure you want to delete “%@”?"
    QT_TRID_NOOP("identity.delete-single.alert.message"),
    //% "This identity will be deleted immediately. You can’t undo this action."
    QT_TRID_NOOP("identity.delete-single.alert.informative"),
    //% "Are you sure you want to delete the %d selected identities?"
    QT_TRID_NOOP("identity.delete-multiple.alert.message"),
    //% "%d identities will be deleted immediately. You can’t undo this action."
    QT_TRID_NOOP("identity.delete-multiple.alert.informative"),

    // The application: the tray menu, the Help menu, the start-up warnings.
    //% "&Open %@"
    QT_TRID_NOOP("shell.menu.open-main-window"),
    //% "&Preferences…"
    QT_TRID_NOOP("shell.menu.preferences"),
    //% "&About %@"
    QT_TRID_NOOP("shell.menu.about"),
    //% "&Quit %@"
    QT_TRID_NOOP("shell.menu.quit"),
    //% "&FAQ"
    QT_TRID_NOOP("help.menu.faq"),
    //% "What’s &New"
    QT_TRID_NOOP("help.menu.whats-new"),
    //% "&Security and Privacy"
    QT_TRID_NOOP("help.menu.security-and-privacy"),
    //% "Tarn &Helper Required"
    QT_TRID_NOOP("help.menu.helper-required"),
    //% "&Contact Support"
    QT_TRID_NOOP("help.menu.contact-support"),
    //% "Contact &Us"
    QT_TRID_NOOP("help.menu.contact-us"),
    //% "File &Transfer How-to"
    QT_TRID_NOOP("help.menu.file-transfer-howto"),
    //% "&Website"
    QT_TRID_NOOP("help.menu.website"),
    //% "The helper of %@ could not start"
    QT_TRID_NOOP("shell.helper-failed.alert.message"),
    //% "Tunnels cannot connect until it runs. The reason: %@"
    QT_TRID_NOOP("shell.helper-failed.alert.informative"),
    //% "%@ is not installed completely"
    QT_TRID_NOOP("shell.install-incomplete.alert.message"),
    //% "These programs are missing: %@. Tunnels cannot connect until they are installed."
    QT_TRID_NOOP("shell.install-incomplete.alert.informative"),
    //% "This program is missing: %@. Tunnels that ask for a password, a key's passphrase or another answer cannot connect until it is installed; tunnels with a key without a passphrase still connect."
    QT_TRID_NOOP("shell.install-incomplete.askpass.informative"),
    //% "The installation of %@ looks damaged"
    QT_TRID_NOOP("shell.install-damaged.alert.message"),
    //% "These programs did not answer as expected: %@. Tunnels cannot connect until the application is installed again."
    QT_TRID_NOOP("shell.install-damaged.alert.informative"),
    //% "%@ is already running, but it does not answer: %@"
    QT_TRID_NOOP("shell.already-running.no-answer"),
    //% "%@ cannot open its profiles"
    QT_TRID_NOOP("shell.store-failed.alert.message"),

};

// A key of the list above, checked when the program is compiled: a misspelt key does not build.
class TextKey
{
public:
    consteval TextKey(const char *key)
        : m_index(indexOf(key))
    {
    }

    constexpr std::size_t index() const { return m_index; }
    constexpr const char *key() const { return textKeys[m_index]; }

private:
    static consteval std::size_t indexOf(const char *key)
    {
        for (std::size_t i = 0; i < std::size(textKeys); ++i) {
            if (std::string_view(textKeys[i]) == std::string_view(key))
                return i;
        }
        throw "not a key of the text catalogue";
    }

    std::size_t m_index;
};

// The display text of a key: looked up in the application's strings table on first use and kept for the run, so a
// change of language shows at the next start. Safe from any thread.
QString localized(TextKey key);

// The same for a key known only at run time; a key that the table lacks reads as the key itself.
QString localizedKey(const char *key);

// One strings table: the best match for the locale's languages among the tables "tarn_<language>.qm" of a folder,
// English when none matches. A key missing from the table (or a folder without tables) reads as the key itself.
class TextTable
{
public:
    explicit TextTable(const QString &folder, const QLocale &locale = QLocale::system());

    bool isLoaded() const { return !m_translator.isEmpty(); }
    QString text(const char *key) const;

private:
    QTranslator m_translator;
};

// Where the build embeds the strings tables.
inline constexpr char textTableFolder[] = ":/i18n";

// One argument of `formatted`: a text for "%@", a number for "%d". Every number shown is a count, written as the
// user's locale writes it (in English "1,200", with the digits grouped).
class TextArgument
{
public:
    TextArgument(const QString &text)
        : m_text(text)
    {
    }
    template <std::integral Number>
    TextArgument(Number number)
        : m_text(std::is_signed_v<Number> ? QLocale().toString(qlonglong(number))
                                          : QLocale().toString(qulonglong(number)))
    {
    }

    const QString &text() const { return m_text; }

private:
    QString m_text;
};

// Fills the placeholders of a catalogue text in order: each "%@" or "%d" takes the next argument, "%%" stands for
// "%". A placeholder without an argument is left as it stands; surplus arguments are ignored.
QString formatted(const QString &format, std::initializer_list<TextArgument> arguments);

// A count in its singular text (for one) or its plural text (for any other number, "0 items", "1,200 items").
QString counted(qint64 count, TextKey singular, TextKey plural);

// A menu or button text as it reads where nothing marks a key (a tool tip, an accessible name): the "&" before its
// mnemonic goes, and "&&" reads as one "&".
QString withoutMnemonic(const QString &text);

} // namespace tarn

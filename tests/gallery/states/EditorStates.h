#pragma once

// The profile editor's gallery states. Each builds the real widgets over an unsaved profile in a new editor context
// of the given store (nothing is saved) and returns the widget to grab with what keeps it alive. The gallery sets the
// light or dark palette before calling.

#include "MiscWidgets/Prompter.h"

#include <QWidget>

#include <memory>

namespace tarn {

class AppGroupContainer;
class ProfileStack;

namespace ostore {
class Context;
}

namespace gallery {

struct EditorState
{
    // Declared first: destroyed after the widget, whose models follow it.
    std::shared_ptr<ostore::Context> context;
    std::unique_ptr<QWidget> widget;
};

// The general tab of a profile with five forwardings: local, remote, dynamic, one bound to a "~/" socket path, and
// a disabled one.
EditorState generalTab(ProfileStack &stack);
// The same profile without an address and with a local forwarding on bind port 0, after a failed save: the address
// and the row are marked and the row is selected and revealed.
EditorState generalTabAfterFailedValidation(ProfileStack &stack);
// A new profile's tab: its single new forwarding.
EditorState generalTabOfNewProfile(ProfileStack &stack);
// A short tab with 12 forwardings whose tenth is invalid, scrolled to reveal it.
EditorState forwardingTableRevealingRow(ProfileStack &stack);
// The question asked before the last forwarding is deleted (render it with the gallery's alert renderer).
Alert controlMasterQuestionState();
// The connection tab with IPv6 on, three private keys listed with the second selected and no certificate. Writes
// three key files into `container`'s private key folder when it lists fewer.
EditorState connectionTab(ProfileStack &stack, AppGroupContainer &container);
// The read-only forwarding rows of the tunnel information pane: the enabled forwardings of the general tab's profile.
EditorState readOnlyForwardingRows(ProfileStack &stack);

} // namespace gallery
} // namespace tarn

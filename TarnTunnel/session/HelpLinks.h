#pragma once

#include <QUrl>

#include <functional>

namespace tarn {

// The bundle key under which a program may name another support forum (tests and builds for other sites).
inline constexpr char supportForumURLKey[] = "TarnSupportForumURL";
inline constexpr char defaultSupportForumAddress[] = "https://forum.tarnssh.io";

// The page that explains how to install or update the helper: "/t/1103" on the support forum of the main bundle.
// Built on first use and kept for the run.
const QUrl &requireTarnHelperURL();

// The page that explains a control-master connection, a tunnel without port forwardings: "/t/1077" on the same
// forum. Built on first use and kept for the run.
const QUrl &controlMasterExplanationURL();

// Opens a help page in the user's default browser through the installed opener; whether it opened is not looked at.
// Main thread only.
void openLink(const QUrl &url);

// Replaces how openLink() opens a page (tests record the page instead of starting a browser); none puts the
// desktop's browser back. Gives the opener it replaces.
using LinkOpener = std::function<void(const QUrl &url)>;
LinkOpener setLinkOpener(LinkOpener opener);

} // namespace tarn

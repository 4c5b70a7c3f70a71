#pragma once

#include <QUrl>

#include <functional>

namespace tarn {

class Bundle;

// The bundle key under which a program may name another support forum (tests and builds for other sites).
inline constexpr char supportForumURLKey[] = "TarnSupportForumURL";
inline constexpr char defaultSupportForumAddress[] = "https://forum.tarnssh.io";

// The page that explains how to install or update the helper: "/t/1103" on the support forum of the main bundle.
// Built on first use and kept for the run.
const QUrl &requireTarnHelperURL();

// The page that explains a control-master connection, a tunnel without port forwardings: "/t/1077" on the same
// forum. Built on first use and kept for the run.
const QUrl &controlMasterExplanationURL();

// The other pages of the support forum that the Help menu opens, built the same way.
const QUrl &faqURL();                // "/t/346"
const QUrl &releaseNotesURL();       // "/tags/release"
const QUrl &securityAndPrivacyURL(); // "/t/275"
const QUrl &supportCategoryURL();    // "/c/tarn-tunnel"
const QUrl &contactURL();            // "/t/1164"
const QUrl &fileTransferHowtoURL();  // "/t/2050"

// The bundle key under which a program may name another product web site, and the default one.
inline constexpr char productWebsiteURLKey[] = "TarnProductWebsiteURL";
inline constexpr char defaultProductWebsiteAddress[] = "https://tarnssh.io/";

// The root of the product's web site. Built on first use and kept for the run.
const QUrl &productWebsiteURL();

// The online OpenSSH manual pages, to which a page name ("ssh_config.5") is appended.
const QUrl &manualPagesBaseURL();

// A program's name as the user sees it: the bundle's "CFBundleDisplayName" when it is text, else its "CFBundleName",
// else "CFBundleExecutable", else the program's file name without its extension.
QString displayNameOf(const Bundle &bundle, const QString &programPath);
// That of the main bundle and the running program, computed on first use and kept for the run.
const QString &appDisplayName();

// Opens a help page in the user's default browser through the installed opener; whether it opened is not looked at.
// Main thread only.
void openLink(const QUrl &url);

// Replaces how openLink() opens a page (tests record the page instead of starting a browser); none puts the
// desktop's browser back. Gives the opener it replaces.
using LinkOpener = std::function<void(const QUrl &url)>;
LinkOpener setLinkOpener(LinkOpener opener);

} // namespace tarn

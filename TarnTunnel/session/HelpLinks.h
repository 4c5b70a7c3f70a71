#pragma once

#include <QUrl>

namespace tarn {

// The bundle key under which a program may name another support forum (tests and builds for other sites).
inline constexpr char supportForumURLKey[] = "TarnSupportForumURL";
inline constexpr char defaultSupportForumAddress[] = "https://forum.tarnssh.io";

// The page that explains how to install or update the helper: "/t/1103" on the support forum of the main bundle.
// Built on first use and kept for the run.
const QUrl &requireTarnHelperURL();

} // namespace tarn

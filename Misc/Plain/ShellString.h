#pragma once

#include <string>
#include <string_view>

// Shell words and home-relative paths in plain UTF-8 text.
namespace tarn::plain {

// `text` as one word that a POSIX shell reads back literally: in single quotes, each ' written as '\''. A word of
// ASCII letters, digits and @%+=:,./_- alone stays bare; the empty word becomes ''.
std::string shellQuotedForDisplay(std::string_view text);

// A leading "~" or "~/" replaced by `homePath`; "~user/..." and everything else stay unchanged.
std::string tildeExpanded(std::string_view path, std::string_view homePath);

} // namespace tarn::plain

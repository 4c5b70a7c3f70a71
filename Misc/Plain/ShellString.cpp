/*
 * Quotes text as one POSIX shell word and expands a leading home tilde, both on raw bytes with no
 * check of encoding.
 */
#include "Misc/Plain/ShellString.h"

#include <algorithm>

namespace tarn::plain {

namespace {

bool isBareWordCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

} // namespace

std::string shellQuotedForDisplay(std::string_view text)
{
    // The empty string fails the first test, so it becomes ''.
    if (!text.empty() && std::all_of(text.cbegin(), text.cend(), isBareWordCharacter))
        return std::string(text);
    std::string quoted = "'";
    for (const char c : text) {
        // E.g. it's becomes 'it'\''s': the quote is closed, an escaped quote follows, and the
        // quote opens again.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + '\'';
}

std::string tildeExpanded(std::string_view path, std::string_view homePath)
{
    if (path == "~")
        return std::string(homePath);
    if (path.substr(0, 2) != "~/")
        return std::string(path);
    std::string expanded(homePath);
    // A slash is added only when missing: home "/home/a" with "~/x" gives "/home/a/x", and an
    // empty home gives "/x".
    if (expanded.empty() || expanded.back() != '/')
        expanded += '/';
    return expanded.append(path.substr(2));
}

} // namespace tarn::plain

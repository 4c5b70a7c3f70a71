#pragma once

// The character classes the log and argument reading share: ASCII only, whatever the locale.
namespace tarn::openssh {

// What C's isspace gives in the "C" locale.
inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace tarn::openssh

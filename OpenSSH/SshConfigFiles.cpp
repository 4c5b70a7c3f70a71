/*
 * Decides, without running ssh, whether the configuration files a run would read could name a
 * keyword, answering yes whenever it cannot be sure. configurationMayName picks the files (the -F
 * file, else the user's and the system's), and Scan::file reads each one line by line. A line
 * counts when its lower-cased text contains the keyword anywhere. Each word of an Include line
 * goes to Scan::included, which resolves the path, globs it and scans each match through file one
 * level deeper.
 */
#include "OpenSSH/SshConfigFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <vector>

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::openssh {

namespace {

// ssh's own limit on nested Includes.
constexpr int includeDepthLimit = 16;

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The words of a configuration line's arguments, with ssh's double and single quotes taken off.
std::vector<std::string> lineWords(std::string_view rest)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i])))
            ++i;
        if (i >= rest.size())
            break;
        std::string word;
        if (rest[i] == '"' || rest[i] == '\'') {
            const char quote = rest[i++];
            while (i < rest.size() && rest[i] != quote)
                word += rest[i++];
            // Skips the closing quote; an unclosed quote takes the rest of the line as one word.
            ++i;
        } else {
            while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i])))
                word += rest[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Holds the places and the keyword, lower-cased, for one search across a file and its nested
// Includes.
struct Scan
{
    const ConfigPlaces &places;
    std::string keyword; // lower case

    // Whether `path` (or what it Includes) names the keyword; `user` says which folder relative Includes are in.
    bool file(const std::string &path, bool user, int depth, bool missingIsNothing) const
    {
        struct stat info{};
        // Only a missing path counts as absent; other stat failures fall through to the open
        // below. A missing -F file counts as naming the keyword; a missing default or globbed file
        // does not.
        if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
            return !missingIsNothing;
        std::ifstream in(path);
        if (!in)
            return true;
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string::npos || line[start] == '#')
                continue;
            const std::string text = lowered(std::string_view(line).substr(start));
            // A plain substring test, so the keyword inside a value or a Host pattern also counts,
            // which errs towards yes.
            if (text.find(keyword) != std::string::npos)
                return true;
            const std::size_t nameEnd = text.find_first_of(" \t=");
            if (text.substr(0, nameEnd) != "include")
                continue;
            // Seven skips "include". For "Include = a b", rest is " = a b"; the '=' at index 1 is
            // cut with what precedes it, leaving " a b".
            std::string_view rest = std::string_view(line).substr(start + 7);
            if (const std::size_t value = rest.find_first_not_of(" \t"); value != std::string_view::npos
                                                                           && rest[value] == '=')
                rest.remove_prefix(value + 1);
            for (const std::string &pattern : lineWords(rest)) {
                if (included(pattern, user, depth))
                    return true;
            }
        }
        return false;
    }

    bool included(std::string pattern, bool user, int depth) const
    {
        // Tokens and variables cannot be expanded here, so they count as naming the keyword.
        if (depth >= includeDepthLimit || pattern.find('%') != std::string::npos
            || pattern.find("${") != std::string::npos)
            return true;
        if (pattern.rfind("~/", 0) == 0)
            pattern = places.home + pattern.substr(1);
        else if (!pattern.empty() && pattern.front() == '~')
            return true; // another user's folder
        else if (pattern.empty() || pattern.front() != '/')
            pattern = (user ? places.home + "/.ssh" : places.systemFolder) + '/' + pattern;
        glob_t found{};
        const int result = ::glob(pattern.c_str(), 0, nullptr, &found);
        // A glob error other than no match counts as naming the keyword; no match counts as
        // nothing.
        bool named = result != 0 && result != GLOB_NOMATCH;
        for (std::size_t i = 0; !named && result == 0 && i < found.gl_pathc; ++i)
            named = file(found.gl_pathv[i], user, depth + 1, true);
        ::globfree(&found);
        return named;
    }
};

} // namespace

ConfigPlaces systemConfigPlaces()
{
    ConfigPlaces places{{}, "/etc/ssh/ssh_config", "/etc/ssh"};
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        places.home = entry->pw_dir;
    return places;
}

bool configurationMayName(const Words &argv, std::string_view keyword, const ConfigPlaces &places)
{
    const Scan scan{places, lowered(keyword)};
    const auto options = sshOptions(argv);
    // Searched from the end, so the last -F given is the file read.
    const auto given = std::find_if(options.rbegin(), options.rend(), [](const SshOption &o) { return o.letter == 'F'; });
    if (given != options.rend()) {
        // ssh reads the named file alone, and no file at all for "none".
        if (lowered(given->argument) == "none")
            return false;
        return scan.file(given->argument, true, 0, false);
    }
    // Without a home folder the user's file cannot be found, so the answer is yes.
    if (places.home.empty())
        return true;
    return scan.file(places.home + "/.ssh/config", true, 0, true) || scan.file(places.systemFile, false, 0, true);
}

} // namespace tarn::openssh

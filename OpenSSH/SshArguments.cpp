/*
 * Reads ssh's command-line words the way ssh's option parsing does, and derives settings from
 * them. sshOptions is the shared walker: it splits clustered flags, stops at the first word that
 * is not an option, and takes each argument from the rest of its word or from the next word. The
 * other functions filter its list, and configValue reads a -o "Name value" pair. withJumpRelay
 * replaces -J and ProxyJump with a ProxyCommand, and jumpArguments builds the relay's words for
 * the first hop, passing any remaining hops on as -J.
 */
#include "OpenSSH/SshArguments.h"

#include "OpenSSH/Characters.h"
#include "OpenSSH/LogParser.h"

#include <algorithm>

namespace tarn::openssh {

namespace {

// ssh's options that take an argument (in the same word or the next one).
constexpr std::string_view optionsWithArgument("BbcDEeFIiJLlmOoPpQRSWw");

bool takesArgument(char letter)
{
    return optionsWithArgument.find(letter) != std::string_view::npos;
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// An option word: "-" and at least one letter.
bool isOptionWord(const std::string &word)
{
    // A lone "-" fails the size check and "--" is excluded by name; any other word starting with
    // "-" counts, even if its second byte is no letter.
    return word != "--" && word.size() >= 2 && word[0] == '-';
}

std::optional<std::int64_t> logLevelNamed(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::int64_t> names[] = {
        {"QUIET", level::quiet},     {"FATAL", level::fatal},   {"ERROR", level::error},
        {"INFO", level::info},       {"VERBOSE", level::verbose}, {"DEBUG", level::debug1},
        {"DEBUG1", level::debug1},   {"DEBUG2", level::debug2}, {"DEBUG3", level::debug3},
    };
    for (const auto &[text, value] : names) {
        if (equalsIgnoringCase(name, text))
            return value;
    }
    return std::nullopt;
}

} // namespace

std::vector<SshOption> sshOptions(const Words &argv)
{
    std::vector<SshOption> options;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string &word = argv[i];
        // Reading stops at the first word that is not an option, so later words, such as a remote
        // command, are never read as options.
        if (!isOptionWord(word))
            break;
        for (std::size_t c = 1; c < word.size(); ++c) {
            const char letter = word[c];
            // A letter that takes an argument ends the cluster: "-vp22" gives v, then p with "22".
            if (takesArgument(letter)) {
                std::string argument = word.substr(c + 1);
                // "-p" followed by "22" takes and skips the next word; as the last word it gets an
                // empty argument.
                if (argument.empty() && i + 1 < argv.size())
                    argument = argv[++i];
                options.push_back({letter, std::move(argument)});
                break;
            }
            options.push_back({letter, {}});
        }
    }
    return options;
}

std::optional<std::string> configValue(const SshOption &option, std::string_view name)
{
    if (option.letter != 'o')
        return std::nullopt;
    // "  Name = value  " or "Name value": letters, then "=" or blanks between name and value, blanks around.
    const std::string_view text = option.argument;
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    const std::size_t nameStart = i;
    while (i < text.size() && isLetter(text[i]))
        ++i;
    const std::string_view given = text.substr(nameStart, i - nameStart);
    const std::size_t blanksStart = i;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    // An "=" may follow the blanks, or else at least one blank must separate name and value: "
    // LogLevel = DEBUG " and "LogLevel=DEBUG" both give "DEBUG", while "LogLevel:x" gives nothing.
    if (i < text.size() && text[i] == '=') {
        ++i;
        while (i < text.size() && isSpace(text[i]))
            ++i;
    } else if (i == blanksStart) {
        return std::nullopt;
    }
    // The name matches without regard to case, so "loglevel" is LogLevel.
    if (given.empty() || !equalsIgnoringCase(given, name))
        return std::nullopt;
    // Trailing blanks are trimmed; "LogLevel =" gives an empty value.
    std::size_t end = text.size();
    while (end > i && isSpace(text[end - 1]))
        --end;
    const std::string_view value = text.substr(i, end - i);
    if (value.find('\n') != std::string_view::npos)
        return std::nullopt; // a value is one line
    return std::string(value);
}

std::int64_t requestedLogLevel(const Words &argv)
{
    std::int64_t verbosity = 0;
    bool quiet = false;
    // An unknown level name leaves this empty, so a later LogLevel is still read.
    std::optional<std::int64_t> configured;
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == 'v')
            ++verbosity;
        else if (option.letter == 'q')
            quiet = true;
        else if (auto value = configValue(option, "LogLevel"); value && !configured)
            configured = logLevelNamed(*value); // ssh keeps the first value it is given
    }
    // Each -v raises the level one step above verbose, up to debug3: -v gives 5, and -vvv or more
    // give 7. -v outranks LogLevel, which outranks -q.
    if (verbosity > 0)
        return std::min(level::verbose + verbosity, level::debug3);
    if (configured)
        return *configured;
    return quiet ? level::quiet : level::info;
}

std::optional<std::string> printedSetting(std::string_view dump, std::string_view key)
{
    while (!dump.empty()) {
        const std::size_t end = dump.find('\n');
        const std::string_view line = dump.substr(0, end);
        // When no newline is left, the rest is the last line and the loop ends after it.
        dump.remove_prefix(end == std::string_view::npos ? dump.size() : end + 1);
        // The space after the key keeps "port" from matching a "portx" line; for "user alice\nport
        // 22\n" and key "port" the result is "22".
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ')
            return std::string(withoutLineEnd(line.substr(key.size() + 1)));
    }
    return std::nullopt;
}

bool hasVerboseFlag(const Words &argv)
{
    const auto options = sshOptions(argv);
    return std::any_of(options.cbegin(), options.cend(), [](const SshOption &o) { return o.letter == 'v'; });
}

bool waitsForRemoteForwards(const Words &argv)
{
    bool remote = false;
    bool exitOnFailure = false;
    for (const SshOption &option : sshOptions(argv)) {
        // Any -R or RemoteForward counts; each ExitOnForwardFailure overwrites the flag, so the
        // last one given decides here.
        if (option.letter == 'R' || configValue(option, "RemoteForward"))
            remote = true;
        else if (auto value = configValue(option, "ExitOnForwardFailure"))
            exitOnFailure = equalsIgnoringCase(*value, "yes");
    }
    return remote && exitOnFailure;
}

Words identityFiles(const Words &argv)
{
    Words files;
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == 'i')
            files.push_back(option.argument);
    }
    return files;
}

std::optional<std::string> proxyJump(const Words &argv)
{
    for (const SshOption &option : sshOptions(argv)) {
        std::optional<std::string> value;
        if (option.letter == 'J')
            value = option.argument;
        else
            value = configValue(option, "ProxyJump");
        // The first -J or ProxyJump decides; "none" in any case, or an empty value, means no jump.
        if (value) // ssh keeps the first value it is given
            return equalsIgnoringCase(*value, "none") || value->empty() ? std::nullopt : value;
    }
    return std::nullopt;
}

Words withJumpRelay(const Words &argv, const std::string &relayCommand)
{
    // The ProxyCommand goes before every copied word.
    Words out{"-o", "ProxyCommand=" + relayCommand};
    // The words as sshOptions() reads them, less -J and -o ProxyJump with their arguments.
    std::size_t i = 0;
    for (; i < argv.size(); ++i) {
        const std::string &word = argv[i];
        if (!isOptionWord(word))
            break;
        std::size_t c = 1;
        // c finds the cluster's first letter that takes an argument; when there is none, the word
        // is copied as it stands.
        while (c < word.size() && !takesArgument(word[c]))
            ++c;
        if (c == word.size()) {
            out.push_back(word);
            continue;
        }
        const bool attached = c + 1 < word.size();
        // The argument is the rest of the word, or else the next word, or else empty at the end of
        // argv.
        const std::string argument = attached ? word.substr(c + 1) : i + 1 < argv.size() ? argv[i + 1] : "";
        // configValue answers only for letter 'o', so this catches "-o ProxyJump=x" and
        // "-oProxyJump x" as well as -J.
        const bool jump = word[c] == 'J' || configValue({word[c], argument}, "ProxyJump").has_value();
        if (!jump) {
            out.push_back(word);
            if (!attached && i + 1 < argv.size())
                out.push_back(argument);
        } else if (c > 1) {
            // For "-vJhost", only "-v" is kept.
            out.push_back(word.substr(0, c)); // the flags clustered before it
        }
        // A detached argument was the next word, which is skipped with its option whether it was
        // kept or dropped.
        if (!attached)
            ++i;
    }
    // A final option word that expects a missing argument leaves i one past the end; the min keeps
    // the copy in range.
    out.insert(out.end(), argv.begin() + std::ptrdiff_t(std::min(i, argv.size())), argv.end());
    return out;
}

Words jumpArguments(const std::string &jumps, const std::string &host, const std::string &port, const Words &argv)
{
    const std::size_t comma = jumps.find(',');
    std::string hop = jumps.substr(0, comma);
    // The host is bracketed so an IPv6 address keeps its colons: host "::1" and port "22" give
    // "[::1]:22".
    Words out{"-W", "[" + host + "]:" + port};
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == 'v')
            out.push_back("-v");
    }
    // The hops after the first comma go on as -J, so "a,b,c" connects to a and passes "b,c" on.
    if (comma != std::string::npos)
        out.insert(out.end(), {"-J", jumps.substr(comma + 1)});
    for (const SshOption &option : sshOptions(argv)) {
        if (option.letter == 'F')
            out.insert(out.end(), {"-F", option.argument});
    }
    std::string user;
    // The last '@' splits off the user, so a user name containing '@' stays whole.
    if (const std::size_t at = hop.rfind('@'); at != std::string::npos) {
        user = hop.substr(0, at);
        hop = hop.substr(at + 1);
    }
    std::string hopPort;
    // "[::1]:2222" gives host "::1" and port "2222"; without a ':' after the bracket, no port is
    // set.
    if (hop.starts_with('[')) {
        const std::size_t close = hop.find(']');
        if (close != std::string::npos && close > 0) {
            if (hop.compare(close + 1, 1, ":") == 0)
                hopPort = hop.substr(close + 2);
            hop = hop.substr(1, close - 1);
        }
    } else if (const std::size_t colon = hop.rfind(':');
               colon != std::string::npos && std::count(hop.begin(), hop.end(), ':') == 1) {
        hopPort = hop.substr(colon + 1);
        hop = hop.substr(0, colon);
    }
    if (!hopPort.empty())
        out.insert(out.end(), {"-p", hopPort});
    if (!user.empty())
        out.insert(out.end(), {"-l", user});
    // The hop's host comes last, after every option.
    out.push_back(hop);
    return out;
}

} // namespace tarn::openssh

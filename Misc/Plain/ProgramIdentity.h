#pragma once

#include <cstdio>
#include <cstring>

namespace tarn::plain {

// Run with this option alone, each of the application's programs prints its own name on a line and ends with
// status 0, doing nothing else. A program that answers otherwise, or not at all, is another program under that
// name: the installation is damaged.
inline constexpr char identifyOption[] = "--identify";

// True, with `name` printed, when the command line is the identifyOption alone.
inline bool identifyIfAsked(int argc, char **argv, const char *name)
{
    if (argc != 2 || std::strcmp(argv[1], identifyOption) != 0)
        return false;
    std::printf("%s\n", name);
    return true;
}

} // namespace tarn::plain

// This file gives the program's data folder to the link library and the
// simulator, which do without Qt: $XDG_DATA_HOME/tr8420p.
#pragma once

#include <cstdlib>
#include <string>

namespace mb485 {

inline std::string dataDir()
{
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/tr8420p";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.local/share/tr8420p";
    return "/tmp/tr8420p";
}

// Where port n's link lives.
inline std::string portLink(int port)
{
    return dataDir() + "/ports/com" + std::to_string(port);
}

} // namespace mb485

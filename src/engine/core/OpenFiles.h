// This file declares the process's allowance of open files: each meter
// keeps its database, its journal files and a connection or two open, so a
// logger of many meters needs more than the common soft limit of 1024.
#pragma once

#include <cstdint>

namespace tr {

struct OpenFileLimit {
    uint64_t soft = 0; // the soft limit in force after the call
    uint64_t hard = 0; // the most the process may raise it to
    bool raised = false;
};

// Raises the soft limit on open files to the hard limit (the most an
// unprivileged process may have); gives the limits then in force.
OpenFileLimit raiseOpenFileLimit();

} // namespace tr

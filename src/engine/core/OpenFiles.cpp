// This file implements the raise of the open-file limit.
#include "core/OpenFiles.h"

#include <sys/resource.h>

namespace tr {

OpenFileLimit raiseOpenFileLimit()
{
    // If the limits cannot be read, both stay 0 and raised stays false.
    OpenFileLimit out;
    struct rlimit l {};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0)
        return out;
    if (l.rlim_cur < l.rlim_max) {
        struct rlimit wanted = l;
        wanted.rlim_cur = l.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) {
            out.raised = true;
            // Taken over only once the system accepted it, so that the limits reported are those
            // in force.
            l = wanted;
        }
    }
    out.soft = l.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(l.rlim_cur);
    out.hard = l.rlim_max == RLIM_INFINITY ? UINT64_MAX : uint64_t(l.rlim_max);
    return out;
}

} // namespace tr

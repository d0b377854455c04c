// This file implements the process's own figures and the link states' keys.
#include "web/Figures.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tr {

namespace {

// The system's boot time in seconds since the epoch, from /proc/stat.
double bootTime()
{
    static const double boot = [] {
        double t = 0;
        if (FILE* f = std::fopen("/proc/stat", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "btime %lf", &t) == 1)
                    break;
            std::fclose(f);
        }
        return t;
    }();
    return boot;
}

} // namespace

ProcessFigures readProcessFigures()
{
    ProcessFigures p;
    static const double ticks = double(::sysconf(_SC_CLK_TCK));
    static const double page = double(::sysconf(_SC_PAGESIZE));
    if (FILE* f = std::fopen("/proc/self/stat", "re")) {
        char buf[1024];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        // The fields after the command's name, which ends at the last ')'.
        if (const char* rest = std::strrchr(buf, ')')) {
            unsigned long utime = 0, stime = 0, vsize = 0;
            unsigned long long start = 0;
            long rss = 0;
            if (std::sscanf(rest + 2,
                            "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %*d %*d %*d %*d "
                            "%*d %*d %llu %lu %ld",
                            &utime, &stime, &start, &vsize, &rss) == 5) {
                p.cpuSeconds = double(utime + stime) / ticks;
                p.startTimeSeconds = bootTime() + double(start) / ticks;
                p.virtualBytes = double(vsize);
                p.residentBytes = double(rss) * page;
            }
        }
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
        int count = 0;
        while (const dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
        p.openFds = count - 1; // not the one this count opened
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        p.maxFds = double(limit.rlim_cur);
    return p;
}

} // namespace tr

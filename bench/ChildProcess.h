// This file declares what the benchmarks that run programs as child
// processes share: a data folder of their own, the CPU time and resident
// memory of a running process as /proc shows them, and a run of a program
// measured over a steady stretch.
#pragma once

#include <csignal>
#include <memory>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace tr::bench {

// CPU time of process pid, all its threads together, in seconds: the
// scheduler's own count in nanoseconds (/proc/PID/task/TID/schedstat), since
// the clock ticks of /proc/PID/stat are 10 ms coarse.
inline double cpuSeconds(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double ns = 0;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            ns += double(f.readAll().split(' ').front().toLongLong());
    }
    return ns / 1e9;
}

// A "Name:   value" field of a /proc status file, as a number.
inline long statusField(const QString& path, const QByteArray& name)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name) && line.size() > name.size() && line[name.size()] == ':')
            return line.mid(name.size() + 1).trimmed().split(' ').front().toLong();
    return 0;
}

// Resident memory of process pid, in kB: all of it (shared library pages
// too), or only its anonymous pages (heap, stacks, caches).
inline long residentKb(qint64 pid)
{
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
}
inline long anonymousKb(qint64 pid)
{
    return statusField(QStringLiteral("/proc/%1/status").arg(pid), "RssAnon");
}

// How often the threads of process pid went to sleep and were woken again,
// all together: the voluntary context switches of each thread.
inline long wakeUps(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    long n = 0;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += statusField(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"),
                         "voluntary_ctxt_switches");
    return n;
}

// A data, config and state folder for one child process.
struct ChildFolders {
    QTemporaryDir dir;
    QString data() const { return dir.path() + QStringLiteral("/data"); }
    QString portLink(int port) const
    {
        return data() + QStringLiteral("/tr8420p/ports/com%1").arg(port);
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_DATA_HOME"), data());
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
        e.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));
        return e;
    }
};

struct Usage {
    double cpuPerSecond = 0;     // CPU seconds per second of the measured stretch
    double wakeUpsPerSecond = 0; // the threads' wake-ups per second, all together
    long residentKb = 0;         // at its end
    long anonymousKb = 0;        // the part of it that is no file's pages
    int threads = 0;
    bool ran = false;
};

// Starts program, lets it settle for warmUpS, measures it for measureS and
// ends it with SIGTERM.
inline Usage measureRun(const QString& program, const QStringList& args,
                        const QProcessEnvironment& env, int warmUpS, int measureS)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    Usage u;
    if (!p.waitForStarted(5000))
        return u;
    QThread::sleep(warmUpS);
    const double before = cpuSeconds(p.processId());
    const long wokenBefore = wakeUps(p.processId());
    QThread::sleep(measureS);
    u.cpuPerSecond = (cpuSeconds(p.processId()) - before) / measureS;
    u.wakeUpsPerSecond = double(wakeUps(p.processId()) - wokenBefore) / measureS;
    u.residentKb = residentKb(p.processId());
    u.anonymousKb = anonymousKb(p.processId());
    u.threads = int(statusField(QStringLiteral("/proc/%1/status").arg(p.processId()), "Threads"));
    u.ran = p.state() == QProcess::Running;
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000))
        p.kill();
    p.waitForFinished(2000);
    return u;
}

// The simulated meter, paced to the wire, on port 1 of folders.
inline std::unique_ptr<QProcess> startPacedSimulator(const QString& binDir,
                                                     const ChildFolders& folders)
{
    auto sim = std::make_unique<QProcess>();
    sim->setProcessEnvironment(folders.environment());
    sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim->start(binDir + QStringLiteral("/tr8420p-sim"),
               {QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--quiet"),
                QStringLiteral("--pace")});
    for (int i = 0; i < 500 && !QFile::symLinkTarget(folders.portLink(1)).size(); ++i)
        QThread::msleep(10);
    return sim;
}

} // namespace tr::bench

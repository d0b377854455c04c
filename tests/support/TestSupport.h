// This file declares what the test suites share: a private data folder, the
// simulated meter as a child process, a recording link library and surface.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include "chart/Surface.h"
#include "core/Clock.h"
#include "core/MeterState.h"
#include "link/LinkLibrary.h"

struct sqlite3;

namespace tr::test {

// A free TCP port on 127.0.0.1, as the kernel picks one.
int freeLoopbackPort();

// A fresh data folder: XDG_DATA_HOME points into it while the object lives,
// and XDG_CONFIG_HOME and XDG_STATE_HOME to a configuration and a state
// folder inside it, so that no test reads or writes the user's own settings.
class DataDir {
public:
    DataDir();
    ~DataDir();
    QString path() const { return m_dir.path() + QStringLiteral("/tr8420p"); }
    QString dbPath() const { return path() + QStringLiteral("/Rdatabj.db"); }
    QString portLink(int port) const { return path() + QStringLiteral("/ports/com%1").arg(port); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString settingsPath() const { return configHome() + QStringLiteral("/tr8420p/tr8420p.conf"); }
    QString stateHome() const { return m_dir.path() + QStringLiteral("/state"); }
    QString statePath() const { return stateHome() + QStringLiteral("/tr8420p/state.conf"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_hadConfig = false;
    QByteArray m_savedConfig;
    bool m_hadState = false;
    QByteArray m_savedState;
};

// The simulated meter, started with the given options; ended by PID.
class Simulator {
public:
    explicit Simulator(const QStringList& args = {}, int port = 1);
    ~Simulator();
    bool isReady() const { return m_ready; }
    void stop();
    // Ends the meter as a power cut or a pulled cable would: killed, its
    // port's link left pointing at the pseudo-terminal that is gone, so the
    // port names nothing (and never falls back to a real serial port).
    void vanish();
    qint64 pid() const { return m_proc.processId(); }

private:
    QProcess m_proc;
    bool m_ready = false;
    bool m_keepLink = false;
    QString m_link;
};

// The simulated meters behind a Modbus TCP gateway on 127.0.0.1:port, with
// more of the simulator's options (--turnaround 2: a fast native device);
// ended by PID.
class Gateway {
public:
    Gateway(int port, const QString& addresses, const QStringList& options = {});
    ~Gateway();
    bool isReady() const { return m_ready; }
    // Ends it at once, as a gateway that lost its power.
    void kill();

private:
    QProcess m_proc;
    bool m_ready = false;
};

QString binDir();

// A link library that records its calls and answers as told. It may be
// called from the link thread: read calls through named() or callNames(),
// or once the link is idle.
class RecordingLink : public LinkLibrary {
public:
    struct Call {
        QString name;
        std::vector<int32_t> args;
    };
    std::vector<Call> calls;
    int delayMs = 0;                   // each call takes this long, like an exchange on the wire
    std::optional<int32_t> errorCode;  // what lastError() says; nullopt: it cannot tell
    std::vector<int32_t> writeResults; // results of writeRegister, in turn; then 0
    std::array<int32_t, 8> input{};
    std::array<int32_t, 16> holding{};
    std::array<int32_t, 2> bits{};
    bool readsFail = false;

    std::optional<int32_t> openPort(int32_t port, int32_t baud, int32_t parity) override;
    std::optional<int32_t> closePort(int32_t port) override;
    // Recorded as "openDevice <path>".
    std::optional<int32_t> openDevice(int32_t port, const QString& path, int32_t baud,
                                      int32_t parity) override;
    std::optional<int32_t> readInputRegisters(int32_t port, int32_t address, int32_t first,
                                              int32_t* dest) override;
    std::optional<int32_t> readHoldingRegisters(int32_t port, int32_t address, int32_t first,
                                                int32_t* dest) override;
    std::optional<int32_t> readDiscreteInput(int32_t port, int32_t address, int32_t input) override;
    std::optional<int32_t> writeRegister(int32_t port, int32_t address, int32_t reg,
                                         int32_t value) override;

    std::optional<int32_t> lastError(int32_t) override { return errorCode; }

    std::vector<Call> named(const QString& name) const;
    std::vector<QString> callNames() const;

private:
    void record(const QString& name, std::vector<int32_t> args);
    mutable std::mutex m_mutex;
};

// A surface that records each line with the pen it was drawn with.
class RecordingSurface : public Surface {
public:
    struct Line {
        double x1, y1, x2, y2;
        int width;
        PenStyle style;
        uint32_t color;
    };
    std::vector<Line> lines;
    int clears = 0;

    double scaleWidth() const override { return 12008; }
    double scaleHeight() const override { return 7508; }
    void clear() override
    {
        ++clears;
        lines.clear();
    }
    void setBackColor(uint32_t) override { clear(); }
    void setPen(int w, PenStyle s, uint32_t c) override
    {
        m_w = w;
        m_s = s;
        m_c = c;
    }
    struct Shade {
        double x1, y1, x2, y2;
    };
    std::vector<Shade> shades;
    void shade(double x1, double y1, double x2, double y2, uint32_t) override
    {
        shades.push_back({x1, y1, x2, y2});
    }
    void line(double x1, double y1, double x2, double y2) override
    {
        lines.push_back({x1, y1, x2, y2, m_w, m_s, m_c});
    }

private:
    int m_w = 1;
    PenStyle m_s = PenStyle::Solid;
    uint32_t m_c = 0;
};

// The widget or timer named name under root; nullptr when there is none.
template <class T> T* child(const QObject* root, const QString& name)
{
    return root ? root->findChild<T*>(name) : nullptr;
}

// A plain connection of a test's own to a database file, over SQLite's C
// API, made when missing: for fixtures and for checks that must not go
// through the code they check.
class SqlFile {
public:
    explicit SqlFile(const QString& path);
    ~SqlFile();
    SqlFile(const SqlFile&) = delete;
    SqlFile& operator=(const SqlFile&) = delete;
    bool isOpen() const { return m_db != nullptr; }
    // Runs statements without rows; false (with a warning) on a failure.
    bool exec(const QString& sql);
    // The rows of a query, each value as SQLite typed it (a null QVariant for NULL).
    std::vector<std::vector<QVariant>> rows(const QString& sql, const QVariantList& binds = {});
    // The first value of the first row; null when there is none.
    QVariant value(const QString& sql, const QVariantList& binds = {});
    const QString& errorText() const { return m_error; }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    QString m_error;
};

// Runs statements through a connection of its own; false when one failed.
bool execSql(const QString& db, const QStringList& statements);
// The first value of the first row of sql, through a connection of its own.
QVariant queryValue(const QString& db, const QString& sql);

// A new sample file at dbPath, as the store makes it (both tables, position 0).
void makeSampleFile(const QString& dbPath);

// Writes n records into a fresh ring: slot s gets the date and time that
// time(s) gives and values value(s, k); the position row names last.
void fillRing(const QString& dbPath, int count, int32_t last,
              const std::function<double(int)>& dateTimeOf,
              const std::function<float(int, int)>& valueOf);

// Pumps events for ms milliseconds, or until done() holds.
bool waitFor(const std::function<bool()>& done, int ms);

// A program run to its end (60 s at most): its exit code, -1 when it
// crashed or did not end, and its standard output and error together.
struct ProgramRun {
    int code = -1;
    QString out;
};
ProgramRun runProgram(const QString& program, const QStringList& args);
// Whether the file at path holds text (false when it cannot be read).
bool fileContains(const QString& path, const QString& text);
// The values of the lines "[n]: value" in out (as mbpoll prints them), by n.
QMap<int, int> printedValues(const QString& out);

} // namespace tr::test

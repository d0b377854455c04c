// This file declares the engine: the lines and meters a front end runs,
// composed. The window and the headless logger run one line with one meter
// on it. It needs no widgets.
#pragma once

#include <memory>

#include <QString>

#include "core/Clock.h"
#include "core/DataPaths.h"
#include "core/MeterState.h"
#include "link/Line.h"
#include "meter/Meter.h"

namespace tr {

struct EngineOptions {
    QString sampleDbPath;    // the meter's sample database file; empty: the default
    QString linkLibraryPath; // the link library to load; empty: the default
    // A link library to use instead of loading one (tests).
    std::shared_ptr<LinkLibrary> link;
    // The line's exchanges run on a thread of their own, so that nothing
    // waits on the wire; tests of the program's own logic may run them on
    // the calling thread instead.
    bool linkThread = true;
};

class Engine {
public:
    Engine(const Clock& clock, EngineOptions options);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Creates the line's poller and the meter's store and logger; the
    // logger ticks from then on, the poller once the port is open.
    void start();
    // Takes the settings, opens the port and starts polling. A port of the
    // link library's bound ones (FirstBoundPort on) is opened on target's
    // device or gateway; a numbered port on the serial port of its number.
    void openLink(const LinkSettings& settings, const LineTarget& target = {});
    // Closes the port and stops polling.
    void closeLink();

    Line& line() { return m_line; }
    Meter& meter() { return m_meter; }
    const Meter& meter() const { return m_meter; }
    const Clock& clock() const { return m_clock; }
    const EngineOptions& options() const { return m_options; }

private:
    const Clock& m_clock;
    EngineOptions m_options;
    Line m_line; // outlives its meter
    Meter m_meter;
};

} // namespace tr

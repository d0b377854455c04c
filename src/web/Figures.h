// This file declares the plain figures the web front end shows and the
// metrics give: one meter's, one line's and the process's own, gathered once
// for a request so that writing them out touches nothing of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <QString>

namespace tr {

struct MeterFigures {
    std::string id;              // the meter's id, which names its folder
    std::string line;            // its line as the logger names it
    int address = 0;             // its Modbus address
    std::string unit;            // V, A, or empty while its input type is unknown
    int decimals = 0;            // digits after the point of the measured value
    bool haveReadings = false;   // a measurement was read in this run
    double value = 0;            // the measured value scaled by its decimal point
    double retransmission = 0;   // input register 2
    double frequency = 0;        // input register 3
    std::array<int, 2> relays{}; // 1 = closed
    int linkState = 0;           // a LinkState
    bool storing = true;         // the store's last attempt stored what it had
    double freshAgeSeconds = -1; // since the newest fresh record; -1: none in this run
    int64_t recordsStored = 0;   // records that reached the file in this run
    int recordsWaiting = 0;      // records taken and not in the file yet
};

struct LineFigures {
    std::string name;
    int64_t exchanges = 0;  // requests on the wire
    int64_t answers = 0;    // good answers
    int64_t timeouts = 0;   // requests without an answer
    int64_t crcErrors = 0;  // replies with a bad checksum, broken off or fitting no request
    int64_t badAnswers = 0; // exception replies
};

// As Prometheus's own clients give them, from /proc.
struct ProcessFigures {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0; // since the Unix epoch
    double openFds = 0;
    double maxFds = 0;
};
ProcessFigures readProcessFigures();

} // namespace tr

// This file declares the kinds of outage a record's label and link_log name:
// what kept a record's readings from being fresh.
#pragma once

#include <QString>

namespace tr {

enum class OutageKind {
    Waiting,   // no answer yet since the link was opened
    Closed,    // the link is closed
    Timeout,   // the meter does not answer
    BadAnswer, // the meter's answers are wrong or broken
    NoDevice,  // the port, the device or the gateway cannot be had
};

// The word kept in the sample file's records and link_log: "waiting",
// "closed", "timeout", "bad_answer", "no_device". Files and peers read these
// words: they never change.
const char* outageKindKey(OutageKind kind);
// The kind in the operator's words.
QString outageKindText(OutageKind kind);

} // namespace tr

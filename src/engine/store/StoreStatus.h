// This file declares what the store tells the rest of the program about
// itself: whether records reach the file, why not, how many wait in memory,
// and which damaged file it kept aside.
#pragma once

#include <cstdint>

#include <QMetaType>
#include <QString>

#include "samplefile/DbFault.h"

namespace tr {

// The short text shown to the operator for a fault; empty for none.
QString faultText(DbFault fault);

// Who keeps a meter's records: the program itself, or the running logger
// that the window is attached to (the window then stores nothing).
enum class RecordKeeper {
    Own,           // this program's store writes the meter's file
    Logger,        // the logger writes it; the window only reads it
    StoppedLogger, // the logger that wrote it has stopped; nobody writes it
};

struct StoreStatus {
    bool ok = true; // the last attempt stored what it had, or none has failed yet
    DbFault fault = DbFault::None;
    int waiting = 0;       // records held in memory until the file takes them
    bool fileOpen = false; // the store has the file open
    QString movedAside;    // the damaged file kept under a dated name in this run, if any
    QString movedTo; // the open file was moved (with its folder) to this name and is written there
    bool replaced = false; // the name led to another file in this run, which the store took up
    // The data folder's lock as last checked: why the store does not write
    // (folderHeld false: another program holds the folder), or what became
    // of the lock (taken again after it was deleted); empty when intact.
    bool folderHeld = true;
    QString folderNote;
    RecordKeeper keeper = RecordKeeper::Own;

    // One line for the operator: who keeps the records when it is not this
    // program, else the fault or why the folder is not ours, else what became of the folder, the
    // file or its name, else the kept file, else empty.
    QString text() const;
    bool operator==(const StoreStatus&) const = default;
};

// Records committed together: count records in the ring slots from firstSlot
// on (after slot 65500 comes slot 1).
struct StoreCommit {
    int32_t firstSlot = 0;
    int count = 0;
    int32_t lastSlot() const;
};

} // namespace tr

Q_DECLARE_METATYPE(tr::StoreStatus)
Q_DECLARE_METATYPE(tr::StoreCommit)

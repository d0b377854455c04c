// This file declares the traffic trace: the frames the link library hands
// over from the link threads, kept in a bounded queue that the window or the
// logger drains on a timer, and their words.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>

#include "modbus485.h"

namespace tr {

class LinkLibrary;

// What a traced frame is, as the link library says (MB485_TRACE_*).
enum class TraceKind : int32_t {
    Request = MB485_TRACE_REQUEST,
    Reply = MB485_TRACE_REPLY,
    Exception = MB485_TRACE_EXCEPTION,
    BadCrc = MB485_TRACE_BADCRC,
    Late = MB485_TRACE_LATE,
    Unmatched = MB485_TRACE_UNMATCHED,
    Broken = MB485_TRACE_BROKEN,
    NoReply = MB485_TRACE_NOREPLY,
    Unsent = MB485_TRACE_UNSENT, // a request that could not go out: no device or connection
};

struct TraceFrame {
    qint64 msSinceEpoch = 0; // when the link thread handed it over
    int32_t port = 0;
    bool outgoing = false;
    TraceKind kind = TraceKind::Request;
    QByteArray bytes;
    // The meter it concerns: the frame's first byte, or for a frame without
    // bytes (no reply, a reply cut short) the address of the port's last
    // request; 0 when there is none.
    int address = 0;
};

// A ring of fixed slots: a push copies the frame under a lock held only for
// that copy, and a full queue drops the oldest frame rather than wait, so
// that the link thread never waits for the reader.
class TraceQueue {
public:
    static constexpr size_t Capacity = 4096;
    static constexpr int MaxBytes = 256; // longer frames are cut

    TraceQueue();

    // The process's queue; never destroyed, since a link thread may still
    // hand a frame over while the program ends.
    static TraceQueue& instance();

    // Installs the queue as the link library's trace function, or removes
    // it. False when the library cannot trace.
    bool attach(LinkLibrary& library, bool on);

    // From a link thread.
    void push(int32_t port, int32_t direction, int32_t kind, const uint8_t* bytes, int32_t length);
    // The frames pushed since the last take, oldest first. One reader only.
    std::vector<TraceFrame> take();
    // Frames dropped because the reader fell behind, in all.
    quint64 dropped() const;

    // The link library's trace function; context is the queue.
    static void handOver(void* context, int32_t port, int32_t direction, int32_t kind,
                         const uint8_t* bytes, int32_t length);

private:
    struct Slot {
        qint64 ms;
        int32_t port, direction, kind, length;
        std::array<uint8_t, MaxBytes> bytes;
    };
    mutable std::mutex m_mutex;
    std::vector<Slot> m_ring;
    size_t m_first = 0;
    size_t m_count = 0;
    quint64 m_dropped = 0;
    std::array<uint8_t, 512> m_lastAsked{}; // per port, the reader's own
};

// The bytes as hex pairs, "01 04 00 00".
QString traceHex(const QByteArray& bytes);
// The frame's kind as a key: request, reply, exception, crc_error,
// late_reply, unmatched, broken, no_reply, not_sent.
QString traceKindKey(TraceKind kind);
// One line of the logger's trace, in English:
// "2026-12-25 10:00:00.123 com1 out request address 1: 01 04 00 00 00 08 F1 CC",
// where line names the port ("port N" when empty). An exception says its
// code ("exception 2").
QString traceLine(const TraceFrame& frame, const QString& line = QString());

} // namespace tr

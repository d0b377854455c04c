// This file implements the traffic trace's queue and its words.
#include "link/TraceQueue.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <QDateTime>

#include "link/LinkLibrary.h"

namespace tr {

TraceQueue::TraceQueue() : m_ring(Capacity)
{
}

TraceQueue& TraceQueue::instance()
{
    static TraceQueue* queue = new TraceQueue;
    return *queue;
}

bool TraceQueue::attach(LinkLibrary& library, bool on)
{
    // An empty result and a nonzero code both count as failure, for removing the trace as well as
    // for installing it.
    const std::optional<int32_t> r =
        on ? library.setTrace(&TraceQueue::handOver, this) : library.setTrace(nullptr, nullptr);
    return r && *r == 0;
}

void TraceQueue::handOver(void* context, int32_t port, int32_t direction, int32_t kind,
                          const uint8_t* bytes, int32_t length)
{
    static_cast<TraceQueue*>(context)->push(port, direction, kind, bytes, length);
}

void TraceQueue::push(int32_t port, int32_t direction, int32_t kind, const uint8_t* bytes,
                      int32_t length)
{
    // The time is read before the lock, so a wait for the reader does not shift it. Two link
    // threads may therefore queue their frames slightly out of time order.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ms = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // A negative length becomes 0, and 300 becomes 256.
    const int32_t n = std::clamp(length, 0, MaxBytes);
    const std::lock_guard lock(m_mutex);
    // Dropping the oldest frame frees the very slot written next: with m_first 10 and 4096 frames,
    // m_first becomes 11, the count 4095, and (11 + 4095) % 4096 is 10.
    if (m_count == Capacity) {
        m_first = (m_first + 1) % Capacity;
        --m_count;
        ++m_dropped;
    }
    Slot& s = m_ring[(m_first + m_count) % Capacity];
    s.ms = ms;
    s.port = port;
    s.direction = direction;
    s.kind = kind;
    s.length = n;
    // Without bytes the pointer is not read, and the slot keeps an earlier frame's bytes, so
    // readers must go by length.
    if (n > 0)
        std::memcpy(s.bytes.data(), bytes, size_t(n));
    ++m_count;
}

std::vector<TraceFrame> TraceQueue::take()
{
    // Slots are copied out under the lock and turned into frames after it, so that push() does not
    // wait for the byte arrays to be built.
    std::vector<Slot> taken;
    {
        const std::lock_guard lock(m_mutex);
        taken.reserve(m_count);
        for (size_t i = 0; i < m_count; ++i)
            taken.push_back(m_ring[(m_first + i) % Capacity]);
        m_first = 0;
        m_count = 0;
    }
    std::vector<TraceFrame> out;
    out.reserve(taken.size());
    for (const Slot& s : taken) {
        TraceFrame f;
        f.msSinceEpoch = s.ms;
        f.port = s.port;
        f.outgoing = s.direction == MB485_TRACE_OUT;
        f.kind = TraceKind(s.kind);
        f.bytes = QByteArray(reinterpret_cast<const char*>(s.bytes.data()), s.length);
        const size_t port = size_t(std::clamp(s.port, 0, int32_t(m_lastAsked.size() - 1)));
        // This needs no lock, since push() does not touch m_lastAsked. It outlives the call: a
        // request to address 5 taken now still gives 5 to a missing reply taken next time.
        if (f.outgoing && s.length > 0)
            m_lastAsked[port] = s.bytes[0];
        f.address = s.length > 0 ? s.bytes[0] : m_lastAsked[port];
        out.push_back(std::move(f));
    }
    return out;
}

quint64 TraceQueue::dropped() const
{
    const std::lock_guard lock(m_mutex);
    return m_dropped;
}

QString traceHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString traceKindKey(TraceKind kind)
{
    switch (kind) {
    case TraceKind::Request: return QStringLiteral("request");
    case TraceKind::Reply: return QStringLiteral("reply");
    case TraceKind::Exception: return QStringLiteral("exception");
    case TraceKind::BadCrc: return QStringLiteral("crc_error");
    case TraceKind::Late: return QStringLiteral("late_reply");
    case TraceKind::Unmatched: return QStringLiteral("unmatched");
    case TraceKind::Broken: return QStringLiteral("broken");
    case TraceKind::NoReply: return QStringLiteral("no_reply");
    case TraceKind::Unsent: return QStringLiteral("not_sent");
    }
    // A kind outside the enumerators gets here, because take() casts the library's number
    // unchecked.
    return QStringLiteral("unknown");
}

QString traceLine(const TraceFrame& f, const QString& where)
{
    QString what = traceKindKey(f.kind);
    // A Modbus exception reply holds address, function and code, so 01 84 02 gives "exception 2".
    // The cast keeps codes above 127 from turning negative.
    if (f.kind == TraceKind::Exception && f.bytes.size() >= 3)
        what += QStringLiteral(" %1").arg(uint8_t(f.bytes[2]));
    QString line = QDateTime::fromMSecsSinceEpoch(f.msSinceEpoch)
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                   u' ' + (where.isEmpty() ? QStringLiteral("port %1").arg(f.port) : where) +
                   QStringLiteral(" %1 %2").arg(
                       f.outgoing ? QStringLiteral("out") : QStringLiteral("in"), what);
    // Address 0 is left out, whether no request was seen or the frame itself begins with 0.
    if (f.address > 0)
        line += QStringLiteral(" address %1").arg(f.address);
    if (!f.bytes.isEmpty())
        line += QStringLiteral(": ") + traceHex(f.bytes);
    return line;
}

} // namespace tr

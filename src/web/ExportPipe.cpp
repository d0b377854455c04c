// This file implements the pipe between an export and its connection.
#include "web/ExportPipe.h"

namespace tr {

ExportPipe::ExportPipe(qint64 limit) : m_limit(limit)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ExportPipe::writeData(const char* data, qint64 len)
{
    std::unique_lock lock(m_mutex);
    // The limit is tested before the append, so one write may overshoot it: with a limit of 100,
    // 90 bytes waiting and 50 written, 140 are held.
    m_room.wait(lock, [&] { return m_cancelled || m_buffer.size() < m_limit; });
    if (m_cancelled)
        return -1;
    m_buffer.append(data, len);
    m_written += len;
    announce(lock);
    return len;
}

void ExportPipe::announce(std::unique_lock<std::mutex>& lock)
{
    if (m_announced)
        return;
    m_announced = true;
    // Unlocked before the signal, since a directly connected slot may call take(), which locks the
    // same mutex. Callers must not touch guarded members after announce().
    lock.unlock();
    emit readable();
}

QByteArray ExportPipe::take(qint64 max)
{
    std::unique_lock lock(m_mutex);
    // Cleared even if bytes remain beyond max. Those are not announced until the next write or
    // finish(), so the reader should keep taking until nothing comes.
    m_announced = false;
    QByteArray out;
    if (m_buffer.size() <= max) {
        out.swap(m_buffer);
    } else {
        out = m_buffer.left(max);
        m_buffer.remove(0, max);
    }
    m_room.notify_all();
    return out;
}

void ExportPipe::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_buffer.clear();
    // Wakes a writer waiting for room, which then sees m_cancelled and returns -1.
    m_room.notify_all();
}

void ExportPipe::finish(const ExportResult& result)
{
    std::unique_lock lock(m_mutex);
    m_finished = true;
    m_result = result;
    m_announced = false; // the end is always told
    announce(lock);
}

bool ExportPipe::drained() const
{
    std::lock_guard lock(m_mutex);
    return m_finished && m_buffer.isEmpty();
}

ExportResult ExportPipe::result() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

qint64 ExportPipe::written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

} // namespace tr

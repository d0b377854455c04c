// This file declares the pipe between an export running on a thread of its
// own and the connection that sends it: the export writes into a buffer of
// bounded size and waits while it is full, so that a client that reads
// slowly holds up its own export only, and a whole ring never sits in memory.
#pragma once

#include <condition_variable>
#include <mutex>

#include <QByteArray>
#include <QIODevice>
#include <QObject>

#include "export/RecordExporter.h"

namespace tr {

class ExportPipe : public QIODevice {
    Q_OBJECT
public:
    explicit ExportPipe(qint64 limit);

    // The reader's side, on the connection's thread: up to max bytes taken
    // out of the buffer (empty when none wait).
    QByteArray take(qint64 max);
    // The reader is gone: the writer's next write fails, and a write that
    // waits returns at once.
    void cancel();
    // The writer's side: the export ended with result.
    void finish(const ExportResult& result);
    // Whether the export ended and everything was taken; its result then.
    bool drained() const;
    ExportResult result() const;
    // Bytes the writer handed over so far.
    qint64 written() const;

signals:
    // Data or the end is there to be taken; sent once until take() is called.
    void readable();

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override;

private:
    void announce(std::unique_lock<std::mutex>& lock);

    const qint64 m_limit;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_room;
    QByteArray m_buffer;
    qint64 m_written = 0;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_announced = false;
    ExportResult m_result;
};

} // namespace tr

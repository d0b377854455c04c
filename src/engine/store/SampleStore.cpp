// This file implements the logger's store and its waiting records.
#include "store/SampleStore.h"

#include <algorithm>
#include <cmath>

#include "core/Numbers.h"

namespace tr {

SampleStore::SampleStore(QString path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs)
{
}

SampleStore::~SampleStore() = default;

void SampleStore::open()
{
    if (ensureOpen())
        m_fault = DbFault::None;
    publish();
}

void SampleStore::close()
{
    m_db.close();
}

bool SampleStore::ensureOpen()
{
    if (m_db.isOpen()) {
        QString movedTo;
        switch (m_db.whereabouts(&movedTo)) {
        case SampleWriter::Whereabouts::Current: m_movedTo.clear(); return true;
        case SampleWriter::Whereabouts::Moved:
            // Moved with its folder: the history stays in one file, which
            // is followed, and the operator is told where it went.
            m_movedTo = movedTo;
            return true;
        case SampleWriter::Whereabouts::Replaced: m_replaced = true; [[fallthrough]];
        case SampleWriter::Whereabouts::Gone:
            // The old journal must neither hide the file now at the name
            // nor be folded into it: let go of it without touching the name.
            m_movedTo.clear();
            if (lettingGo)
                lettingGo();
            m_db.letGo();
            break;
        }
    }
    // Not open, or the name leads to another file now (replaced or deleted
    // by hand): open what is there as any file is opened, or make it.
    m_db.close();
    const SampleWriter::OpenOutcome o = m_db.open(m_path, m_busyTimeoutMs);
    if (!o.movedAside.isEmpty())
        m_movedAside = o.movedAside;
    if (o.fault != DbFault::None) {
        m_db.close();
        m_fault = o.fault;
        return false;
    }
    if (const auto p = m_db.recoveredPosition())
        m_known = *p;
    return true;
}

int32_t SampleStore::position() const
{
    if (m_queue.empty() && m_skipped == 0)
        return m_known;
    const int64_t ahead = int64_t(m_known % RingSlots) + m_skipped + int64_t(m_queue.size());
    return int32_t((ahead - 1) % RingSlots + 1);
}

bool SampleStore::holdsFolder()
{
    if (folderHeld) {
        QString note;
        m_folderHeld = folderHeld(&note);
        m_folderNote = note;
    }
    return m_folderHeld;
}

void SampleStore::checkFolder()
{
    const bool was = m_folderHeld;
    if (holdsFolder() && !was && !m_queue.empty())
        flush();
    else
        publish();
}

void SampleStore::dropRepeatedSecond()
{
    if (m_firstChecked || m_queue.empty() || m_skipped != 0)
        return;
    m_firstChecked = true;
    const auto newest = m_db.newestStored();
    if (!newest)
        return;
    // Whole seconds apart, as the logger counts them.
    const PendingRecord& r = m_queue.front();
    const double x = ((r.date - newest->date + r.time - newest->time) * 24) * 60 * 60;
    if (std::fabs(roundHalfEven(x)) < 1)
        m_queue.pop_front();
}

void SampleStore::submit(const PendingRecord& r)
{
    if (m_queue.size() >= size_t(MaxWaiting)) {
        m_queue.pop_front();
        m_skipped = (m_skipped + 1) % RingSlots;
    }
    m_queue.push_back(r);
    if (m_fault != DbFault::None)
        publish(); // the retry stores it
    else if (m_commitIntervalS > 1 && m_queue.size() < size_t(m_commitIntervalS))
        publish(); // held for the commit of the interval's records
    else
        flush();
}

int SampleStore::held() const
{
    const bool holding =
        m_commitIntervalS > 1 && m_fault == DbFault::None && m_folderHeld && m_db.isOpen();
    return holding ? int(m_queue.size()) : 0;
}

void SampleStore::commitHeld()
{
    if (held() > 0)
        flush();
}

void SampleStore::retry()
{
    if (!holdsFolder()) {
        publish(); // nothing is opened or written in a folder another program holds
        return;
    }
    // Records held for their commit wait for it, not for a retry.
    if (m_queue.empty() || held() > 0) {
        if (ensureOpen())
            m_fault = DbFault::None;
        publish();
        return;
    }
    flush();
}

bool SampleStore::wantsRetry() const
{
    return !m_db.isOpen() || (!m_queue.empty() && m_folderHeld && held() == 0);
}

int SampleStore::retryDelayMs() const
{
    return m_fault == DbFault::Busy ? 0 : RetryMs;
}

void SampleStore::noteFault(DbFault fault)
{
    m_fault = fault;
    // A lock passes and a full disk gets room: the same connection writes
    // again. Anything else is opened anew, which checks the file again (a
    // file opened read-only stays so until it is reopened).
    if (fault != DbFault::Busy && fault != DbFault::Full)
        m_db.close();
}

void SampleStore::flush()
{
    while (!m_queue.empty()) {
        if (stopRequested && stopRequested())
            break;
        if (!holdsFolder())
            break;
        if (!ensureOpen())
            break;
        dropRepeatedSecond();
        if (m_queue.empty())
            break;
        const int n = int(std::min(m_queue.size(), size_t(BatchRecords)));
        const SampleWriter::RunResult r = m_db.store(m_queue, n, m_skipped);
        if (r.fault != DbFault::None) {
            noteFault(r.fault);
            break;
        }
        m_fault = DbFault::None;
        m_known = r.position;
        m_skipped = 0;
        m_queue.erase(m_queue.begin(), m_queue.begin() + n);
        m_sinceCheckpoint += n;
        if (onCommitted)
            onCommitted(StoreCommit{r.firstSlot, n});
    }
    // After the announcement, so that the chart hears of the record first.
    // Commits of several records fold back less often: the journal then holds
    // about as many commits as with one record each.
    const int checkpointAfter = CheckpointRecords * std::min(m_commitIntervalS, 5);
    if (m_sinceCheckpoint >= checkpointAfter && m_db.isOpen()) {
        m_db.checkpoint();
        m_sinceCheckpoint = 0;
        ++m_checkpoints;
    }
    publish();
}

void SampleStore::publish()
{
    StoreStatus s;
    s.ok = m_fault == DbFault::None;
    s.fault = m_fault;
    s.waiting = int(m_queue.size()) - held();
    s.fileOpen = m_db.isOpen();
    s.movedAside = m_movedAside;
    s.movedTo = m_movedTo;
    s.replaced = m_replaced;
    s.folderHeld = m_folderHeld;
    s.folderNote = m_folderNote;
    if (!m_folderHeld)
        s.ok = false;
    if (s == m_status)
        return;
    m_status = s;
    if (onStatusChanged)
        onStatusChanged(s);
}

} // namespace tr

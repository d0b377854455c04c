// This file declares the records the chart holds back until the store says
// what became of them: drawn as stored once committed, or as waiting in
// memory once the file refuses them.
#pragma once

#include <deque>
#include <vector>

#include "samplefile/Schema.h"

namespace tr {

class UncommittedRecords {
public:
    // A record taken while the file takes records: it waits for its commit.
    void taken(const PendingRecord& r) { m_records.push_back(r); }
    // count records reached the file: the oldest count that wait, in order.
    // A commit of records the chart already has as waiting in memory finds
    // none here, or lets newer ones go a moment before their own commit.
    std::vector<PendingRecord> committed(int count)
    {
        std::vector<PendingRecord> out;
        while (count-- > 0 && !m_records.empty()) {
            out.push_back(m_records.front());
            m_records.pop_front();
        }
        return out;
    }
    // The file refuses records: every one that waits, in order, now waits in
    // memory.
    std::vector<PendingRecord> refused()
    {
        std::vector<PendingRecord> out(m_records.begin(), m_records.end());
        m_records.clear();
        return out;
    }
    bool empty() const { return m_records.empty(); }

private:
    // Taken, oldest first. The store takes them one after another, so that
    // several wait when a commit waits on a lock.
    std::deque<PendingRecord> m_records;
};

} // namespace tr

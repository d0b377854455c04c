// This file declares what the web front end follows of one meter beyond its
// state: the newest record it took, when it last took a fresh one, and how
// many reached its file in this run.
#pragma once

#include <optional>

#include <QObject>

#include "samplefile/Schema.h"
#include "store/StoreStatus.h"
#include "web/Figures.h"

namespace tr {

class Meter;

class MeterWatch : public QObject {
    Q_OBJECT
public:
    explicit MeterWatch(const Meter& meter);

    const std::optional<PendingRecord>& newestRecord() const { return m_newest; }
    // steadyMs() when the newest record was taken; 0 for none.
    int64_t newestAt() const { return m_newestAt; }
    int64_t freshAt() const { return m_freshAt; }
    int64_t recordsStored() const { return m_stored; }

    // The meter's figures now.
    void fill(MeterFigures& f) const;

private:
    void onSampleTaken(const PendingRecord& record);
    void onRecordsCommitted(const StoreCommit& commit) { m_stored += commit.count; }

    const Meter& m_meter;
    std::optional<PendingRecord> m_newest;
    int64_t m_newestAt = 0;
    int64_t m_freshAt = 0;
    int64_t m_stored = 0;
};

} // namespace tr

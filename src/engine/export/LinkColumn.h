// This file declares the export's last column, "link": whether a record fell
// in a period without good answers from the meter (the table link_log of the
// same file), as "ok" or the outage's kind.
#pragma once

#include <optional>
#include <vector>

#include "export/Cell.h"

namespace tr {

class LinkColumn : public ExtraColumn {
public:
    std::string name() const override { return "link"; }
    bool prepare(sqlite3* db) override;
    bool fill(const ExportedRecord& record, Cell& cell) override;
    QString errorText() const override { return m_error; }

private:
    struct Period {
        double start;
        std::optional<double> end;
        std::string kind;
    };
    std::vector<Period> m_periods; // oldest first
    size_t m_next = 0;             // the first period that began after the last record
    QString m_error;
};

} // namespace tr

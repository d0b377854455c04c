// This file declares the bookkeeping of the database used as the publisher's
// outbox: the key that orders records, the side file that keeps the last
// record the broker acknowledged, and the window of messages in flight.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include <QString>

namespace tr {

// A record's place in time order: w_date, w_time, then w_id for records of
// the same time, compared as SQLite compares the stored REAL and INTEGER
// values (exactly).
struct OutboxKey {
    double date = 0;
    double time = 0;
    int64_t slot = 0;
    auto operator<=>(const OutboxKey&) const = default;
};

// What the side file says.
struct AckedState {
    enum class Kind {
        Missing,    // no side file: a first start
        Everything, // nothing acknowledged yet: every record of the ring is to go
        After,      // every record up to key (included) was acknowledged
        Unreadable, // a file that is not in this form: taken as Everything
    };
    Kind kind = Kind::Missing;
    OutboxKey key; // Kind::After only
};

// The length of a side file as written, well within one disk sector.
constexpr size_t AckedFileBytes = 256;

// <database>.mqtt-acked beside the database file.
QString ackedFilePath(const QString& dbPath);

// The side file is text, one key=value a line:
//   acked=none                   nothing acknowledged yet, or
//   acked=2026-12-22T14:30:05    the record's time, for people (not read back)
//   w_date=46378                 the record's w_date, w_time and w_id, each
//   w_time=0.6042245370370371    in the shortest form that reads back to the
//   w_id=5000                    same value
AckedState readAckedFile(const QString& path);

// The text is padded with a line of blanks to AckedFileBytes. A side file of
// that length is overwritten in place (the key only moves on, so a write
// lost in a crash means records sent again); any other is replaced through a
// temporary beside it, synced, and a rename, so a crash leaves the old or the
// new content. No key: acked=none. A symbolic link planted under the side
// file's name is replaced, never written through, and reads as an unreadable
// file; so is a file with another name.
bool writeAckedFile(const QString& path, const std::optional<OutboxKey>& key,
                    QString* error = nullptr);

// Messages in flight, oldest first. The acknowledged key only moves past a
// record once it and every record sent before it were acknowledged, so a
// restart never skips a record whose acknowledgement had not come.
class AckWindow {
public:
    void sent(int mid, const OutboxKey& key)
    {
        m_entries.push_back({mid, key, false});
        ++m_awaiting;
    }

    // Marks the message acknowledged; gives the key of the newest record up
    // to which every message is now acknowledged, when that moved. Unknown ids
    // (the status messages, or repeats) change nothing.
    std::optional<OutboxKey> acknowledged(int mid);

    bool empty() const { return m_entries.empty(); }
    // The messages in the window, acknowledged or not.
    int size() const { return int(m_entries.size()); }
    // The messages whose acknowledgement has not come yet.
    int awaiting() const { return m_awaiting; }

private:
    struct Entry {
        int mid;
        OutboxKey key;
        bool acked;
    };
    std::deque<Entry> m_entries;
    int m_awaiting = 0;
};

} // namespace tr

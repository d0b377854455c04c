// This file implements the side file and the window of messages in flight.
#include "publish/Outbox.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "export/RecordTime.h"

namespace tr {

namespace {

// Without a precision argument, to_chars gives the shortest text that parses back to the same
// double, so a key written to the side file compares equal once it is read again. The longest such
// text has 24 characters, so the buffer always has room and the result's error code needs no
// check.
void appendShortest(std::string& out, double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

template <class T> std::optional<T> parseWhole(const QByteArray& text)
{
    T v{};
    const auto r = std::from_chars(text.constData(), text.constData() + text.size(), v);
    // The number must fill the whole text: "5000" passes, while "5000x" stops at the x and an
    // empty value fails to parse, and both give nullopt.
    if (r.ec != std::errc() || r.ptr != text.constData() + text.size())
        return std::nullopt;
    // from_chars also accepts "inf" and "nan". A NaN is unordered against every other number, so
    // as part of a key it would have no place in the record order.
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v))
            return std::nullopt;
    return v;
}

} // namespace

QString ackedFilePath(const QString& dbPath)
{
    return dbPath + QStringLiteral(".mqtt-acked");
}

AckedState readAckedFile(const QString& path)
{
    AckedState s;
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return s;
    // Set before the file is opened, so that each early return below, and a file whose keys are
    // incomplete, reports Unreadable without further code.
    s.kind = AckedState::Kind::Unreadable;
    // A symbolic link in its place is not ours: not followed, and taken as
    // unreadable (every record is sent again rather than one skipped).
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return s;
    QFile f;
    // The type is checked on the open descriptor, not on the name, so it holds for the very file
    // that is read. O_NONBLOCK above lets the open of a FIFO return at once, to be turned away
    // here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return s;
    }
    std::optional<double> date, time;
    std::optional<int64_t> slot;
    bool none = false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq), value = line.mid(eq + 1);
        if (key == "acked")
            none = value == "none";
        else if (key == "w_date")
            date = parseWhole<double>(value);
        else if (key == "w_time")
            time = parseWhole<double>(value);
        else if (key == "w_id")
            slot = parseWhole<int64_t>(value);
    }
    // acked=none wins over any key lines. Otherwise all three parts must have parsed: with w_date
    // and w_time good but w_id=5x, slot is empty and the kind stays Unreadable.
    if (none) {
        s.kind = AckedState::Kind::Everything;
    } else if (date && time && slot) {
        s.kind = AckedState::Kind::After;
        s.key = {*date, *time, *slot};
    }
    return s;
}

bool writeAckedFile(const QString& path, const std::optional<OutboxKey>& key, QString* error)
{
    std::string text;
    if (!key) {
        text = "acked=none\n";
    } else {
        text = "acked=";
        if (const auto when = RecordTime::fromStored(key->date, key->time))
            when->appendText(text);
        text += "\nw_date=";
        appendShortest(text, key->date);
        text += "\nw_time=";
        appendShortest(text, key->time);
        text += "\nw_id=" + std::to_string(key->slot) + "\n";
    }
    // Padded to a fixed length, so that every write after the first puts the
    // same bytes over the same bytes (the reader skips the blank line).
    if (text.size() < AckedFileBytes)
        text += std::string(AckedFileBytes - text.size() - 1, ' ') + '\n';
    const QByteArray name = QFile::encodeName(path);
    // Our own file of that length, with no other name, is written in place:
    // no new file, no rename and no sync. Within one sector, the write
    // survives a power failure whole or not at all; lost, it leaves an
    // older acknowledgement, and the records since are sent again, which
    // at-least-once allows. A symbolic link is not followed, and a file with
    // other names (a hard link to one elsewhere) is replaced, never written.
    if (text.size() == AckedFileBytes) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st;
            const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                              st.st_size == off_t(AckedFileBytes);
            const bool wrote =
                ours && ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
            ::close(fd);
            if (wrote)
                return true;
        }
    }
    // A new file under a name of our own (mkstemp makes it with O_EXCL, so
    // nothing planted there is followed) is renamed over the side file's
    // name. The rename replaces whatever has that name, a symbolic link
    // included, and never writes through it into a file elsewhere.
    const auto failed = [&](int e) {
        if (error)
            *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(e));
        return false;
    };
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    ::fchmod(fd, 0644);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const int writeErrno = done == text.size() ? 0 : (errno ? errno : EIO);
    const bool synced = writeErrno == 0 && ::fsync(fd) == 0;
    const int syncErrno = errno;
    ::close(fd);
    if (!synced || ::rename(temporary.constData(), name.constData()) != 0) {
        const int e = writeErrno ? writeErrno : !synced ? syncErrno : errno;
        ::unlink(temporary.constData());
        return failed(e);
    }
    return true;
}

std::optional<OutboxKey> AckWindow::acknowledged(int mid)
{
    bool found = false;
    for (Entry& e : m_entries)
        if (e.mid == mid && !e.acked) {
            e.acked = true;
            --m_awaiting;
            found = true;
            break;
        }
    if (!found)
        return std::nullopt;
    std::optional<OutboxKey> moved;
    // Only an acknowledged run at the front leaves the window. With 7, 8 and 9 sent, an
    // acknowledgement of 8 returns nullopt and all three stay; one of 7 then removes 7 and 8 and
    // returns the key of 8.
    while (!m_entries.empty() && m_entries.front().acked) {
        moved = m_entries.front().key;
        m_entries.pop_front();
    }
    return moved;
}

} // namespace tr

// This file implements the side file and the window of messages in flight.
#include "publish/Outbox.h"

#include <charconv>
#include <cmath>
#include <string>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "export/RecordTime.h"

namespace tr {

namespace {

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
    if (r.ec != std::errc() || r.ptr != text.constData() + text.size())
        return std::nullopt;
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
    QFile f(path);
    if (!f.exists())
        return s;
    s.kind = AckedState::Kind::Unreadable;
    if (!f.open(QIODevice::ReadOnly))
        return s;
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
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(text.data(), qint64(text.size())) != qint64(text.size()) || !f.commit()) {
        if (error)
            *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

std::optional<OutboxKey> AckWindow::acknowledged(int mid)
{
    bool found = false;
    for (Entry& e : m_entries)
        if (e.mid == mid && !e.acked) {
            e.acked = true;
            found = true;
            break;
        }
    if (!found)
        return std::nullopt;
    std::optional<OutboxKey> moved;
    while (!m_entries.empty() && m_entries.front().acked) {
        moved = m_entries.front().key;
        m_entries.pop_front();
    }
    return moved;
}

} // namespace tr

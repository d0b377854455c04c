// This file declares the link worker: it performs every exchange of one port
// (opening, polls, register writes, closing) strictly one at a time, in the
// order they were asked for, on the link's own thread, and reports each
// result as a signal. RS-485 is half duplex, so one exchange at a time is
// also what the wire allows.
#pragma once

#include <array>
#include <optional>

#include <QString>

#include <QObject>

#include "core/MeterState.h"
#include "link/LineTarget.h"
#include "link/LinkError.h"
#include "link/PollReport.h"

namespace tr {

class LinkLibrary;

class LinkWorker : public QObject {
    Q_OBJECT
public:
    explicit LinkWorker(LinkLibrary& link) : m_link(link) {}

public slots:
    void open(tr::LinkSettings settings, tr::LineTarget target = {});
    void close(int32_t port);
    // One poll: the input registers, the holding registers, then relay 1 and
    // 2; reported by polled() once it is over.
    void poll(tr::LinkSettings settings, tr::PollParts parts = {});
    // Writes one holding register; a write that fails is tried once more.
    void write(tr::LinkSettings settings, int reg, int32_t value, quint64 id);

signals:
    // What a write's call just made of the meter at address met; comes
    // before written(). Address 0: the port itself (opening it). A poll's
    // exchanges come with its report.
    void exchanged(int32_t address, tr::LinkError error, bool measurement);
    // device: what the port was opened on, as the link library names it.
    void opened(tr::CallResult result, tr::LinkError error, const QString& device);
    void closed(tr::CallResult result);
    // A poll is over: what each of its exchanges met and what it read.
    void polled(const tr::PollReport& report);
    // The result of the write and, when it failed, of its repeat.
    void written(quint64 id, int reg, int32_t value, tr::CallResult first, tr::CallResult repeat,
                 tr::LinkError error);
    // The meter refused write id with exception code; comes before written().
    void writeRefused(quint64 id, int32_t code);

private:
    // Whether error says that nothing answers: a timeout, or no device.
    static bool meansNoAnswer(LinkError error);
    // What the call on port that gave result met.
    LinkError errorOf(int32_t port, CallResult result);

    LinkLibrary& m_link;
};

} // namespace tr

Q_DECLARE_METATYPE(tr::LinkSettings)
Q_DECLARE_METATYPE(tr::CallResult)
Q_DECLARE_METATYPE(tr::InputBlock)
Q_DECLARE_METATYPE(tr::ParamBlock)
Q_DECLARE_METATYPE(tr::LinkError)
Q_DECLARE_METATYPE(tr::PollReport)

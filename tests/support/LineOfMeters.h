// This file declares a fixture for the views of a line: real meters on one
// real line through the link library, polled with the logger's schedule for
// a line, each storing into its own file under <data dir>/meters/<id>/.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <QString>

#include "core/Clock.h"
#include "link/Line.h"
#include "link/LineBudget.h"
#include "link/LinkLibrary.h"
#include "meter/Meter.h"
#include "support/TestSupport.h"

namespace tr::test {

class LineOfMeters {
public:
    // The meters at addresses on serial port `port` at 9600 bit/s, no parity;
    // they start polling and storing at once.
    LineOfMeters(const DataDir& data, const Clock& clock, const std::vector<int>& addresses,
                 int port = 1)
    {
        const LineBudget budget =
            lineBudget(BaudCode::Baud9600, ParityCode::None, int(addresses.size()), true);
        LineOptions o{LinkLibrary::defaultPath(), nullptr, true, {}, {}};
        o.schedule.periodMs = budget.periodMs;
        o.schedule.wholeRound = true;
        o.schedule.paramsEvery = std::max(1, 10000 / budget.periodMs);
        o.schedule.silentRetryMs = 10000;
        o.schedule.relaysTogether = true;
        line = std::make_unique<Line>(clock, o);
        for (const int a : addresses) {
            const QString id = QStringLiteral("com%1-%2").arg(port).arg(a);
            ids.push_back(id);
            meters.push_back(std::make_unique<Meter>(*line, clock, MeterOptions{dbPath(data, id)}));
            meters.back()->useLink(LinkSettings{port, BaudCode::Baud9600, ParityCode::None, a});
        }
        line->start();
        for (auto& m : meters)
            m->start();
        line->open(LinkSettings{port, BaudCode::Baud9600, ParityCode::None, addresses.front()});
    }
    ~LineOfMeters()
    {
        line->close();
        for (auto& m : meters)
            m->finishStoring();
        meters.clear(); // before their line
    }
    static QString dbPath(const DataDir& data, const QString& id)
    {
        return data.path() + QStringLiteral("/meters/") + id + QStringLiteral("/Rdatabj.db");
    }

    std::unique_ptr<Line> line;
    std::vector<std::unique_ptr<Meter>> meters;
    std::vector<QString> ids;
};

} // namespace tr::test

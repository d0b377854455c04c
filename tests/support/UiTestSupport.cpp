// This file implements the window's shared test fixtures.
#include "support/UiTestSupport.h"

#include <QApplication>
#include <QFont>
#include <QTest>

#include "core/Numbers.h"
#include "ui/common/Look.h"
#include "ui/main/MainWindow.h"

namespace tr::test {

void setUpFonts(bool english)
{
    substituteUiFont(english);
}

Harness::Harness(std::shared_ptr<LinkLibrary> link, bool handOver, bool linkThread,
                 const MqttSettings& mqtt)
{
    setUpFonts();
    DesktopOptions o;
    o.station.aloneSampleDbPath = data.dbPath();
    o.station.link = std::move(link);
    o.station.linkThread = linkThread;
    o.station.mqtt = mqtt;
    o.endProcess = [this] { ++exits; };
    program = std::make_unique<DesktopApp>(clock, o);
    // With handOver false a test can first fill the database at data.dbPath() and then call
    // program->handOver() itself, so that the window's first load finds those records.
    if (handOver)
        program->handOver();
}

Harness::~Harness()
{
    // The program must end while the exits counter that its endProcess callback writes to, and the
    // folder with its database, still exist.
    program.reset();
}

MainWindow& Harness::main() const
{
    return *program->mainWindow();
}

MeterState& Harness::state() const
{
    return program->meter().writableState();
}

// Emits the meter's two signals directly and writes no record itself; a test that needs the record
// in the file stores it first, under the same slot.
void Harness::takeSample(int32_t slot) const
{
    Meter& meter = program->meter();
    PendingRecord r;
    const QDateTime now = clock.now();
    r.date = dayCount(now.date());
    r.time = timeOfDay(now.time());
    r.month = now.date().month();
    r.values = state().readings;
    emit meter.sampleTaken(r);
    emit meter.recordsCommitted(StoreCommit{slot, 1});
}

void pressKey(QWidget* window, Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    // The focus is application-wide, so a control focused in another window must not get the key.
    if (!target || target->window() != window)
        target = window;
    QTest::keyClick(target, key);
}

} // namespace tr::test

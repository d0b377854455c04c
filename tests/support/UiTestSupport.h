// This file declares what the window's test suites share besides the
// engine's fixtures: the fonts, a whole program handed over without the
// splash, and keys pressed as the window system delivers them.
#pragma once

#include <memory>

#include <QWidget>

#include "support/TestSupport.h"
#include "ui/main/DesktopApp.h"

namespace tr::test {

// Fonts as the program sets them for the Chinese or the English interface;
// call once per test process.
void setUpFonts(bool english = false);

// A program with its own tables, clock and data folder, handed over without
// the splash; the process is never ended, exits are counted.
struct Harness {
    // The link's exchanges run on the calling thread unless linkThread is
    // set; the window publishes as mqtt says.
    explicit Harness(std::shared_ptr<LinkLibrary> link = nullptr, bool handOver = true,
                     bool linkThread = false, const MqttSettings& mqtt = {});
    ~Harness();
    DataDir data;
    FixedClock clock;
    int exits = 0;
    std::unique_ptr<DesktopApp> program;
    MainWindow& main() const;
    // The program's meter state, written as its line's poller would.
    MeterState& state() const;
    // Announces a record taken from the state at the clock's time and then
    // committed in slot, as the meter's logger and store do.
    void takeSample(int32_t slot) const;
};

// Presses a key as the window system delivers it: to the focused control of
// the window, or to the window itself when none has the focus.
void pressKey(QWidget* window, Qt::Key key);

} // namespace tr::test

// This file declares the windowed program: its station (one line with one
// meter), the splash screen, the main window and the parameter editor,
// created and handed over in the order of the start-up.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "core/ProgramSettings.h"
#include "station/Station.h"

namespace tr {

class MainWindow;
class ParameterEditor;
class SplashScreen;

struct DesktopOptions {
    // The station's options; the window polls on its own schedule.
    StationOptions station;
    // The meter the window starts with, until "打开" opens another: the
    // remembered port (or the config file's device) and address.
    LineSpec meter = defaultMeter();
    static LineSpec defaultMeter();
    // Ends the process at once; tests replace it to watch the exit.
    std::function<void()> endProcess;
};

class DesktopApp {
public:
    DesktopApp(const Clock& clock, DesktopOptions options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    void start();    // creates and shows the splash screen
    void handOver(); // the splash's last tick: main window, then the line's poller and the logger

    void showEditor();  // "参数设置": hide the main window, show the editor
    void closeEditor(); // " Esc 返回": destroy the editor, show the main window
    void endProcess();
    // The meter took a new address: the meter and the port panel follow it.
    void followMeterAddress(int32_t address);
    // Publishing's trouble on the main window (empty text: none).
    void showPublishStatus(const QString& text, const QString& details);

    Station& station() { return m_station; }
    // The station's one line and its one meter.
    Line& line() const { return m_station.line(0).line(); }
    Meter& meter() { return m_station.meterToDrive(0); }
    const Meter& meter() const { return m_station.meter(0).meter(); }
    SplashScreen* splash() const { return m_splash; }
    MainWindow* mainWindow() const { return m_main.get(); }
    ParameterEditor* editor() const { return m_editor; }

private:
    Station m_station;
    std::function<void()> m_endProcess;
    SplashScreen* m_splash = nullptr; // deletes itself when it closes
    std::unique_ptr<MainWindow> m_main;
    ParameterEditor* m_editor = nullptr;
    QString m_publishText, m_publishDetails; // kept for a main window made later
};

} // namespace tr

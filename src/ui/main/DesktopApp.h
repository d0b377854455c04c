// This file declares the windowed program: its station (one line with one
// meter, or the lines named at start), the splash screen, the overview of a
// line of several meters, the main window of the meter shown and the
// parameter editor, created and handed over in the order of the start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "core/ProgramSettings.h"
#include "station/Station.h"

class QTimer;

namespace tr {

class MainWindow;
class OverviewWindow;
class ParameterEditor;
class SplashScreen;

struct DesktopOptions {
    // The station's options; one meter is polled on the window's own
    // schedule, several on the logger's.
    StationOptions station;
    // The lines the window starts with. By default one meter, until "打开"
    // opens another: the remembered port (or the config file's device) and
    // address. Lines named by the command line or the config file's
    // [line.NAME] sections are opened at start (openAtStart).
    std::vector<LineSpec> lines{defaultMeter()};
    bool openAtStart = false;
    // A running logger holds the data folder: the window shows its meters
    // through it (lines and files as its offer gives them) and stores
    // nothing, until the logger stops and the operator opens the lines here.
    std::optional<AttachOffer> attachTo;
    static LineSpec defaultMeter();
    // Ends the process at once; tests replace it to watch the exit.
    std::function<void()> endProcess;
};

class DesktopApp {
public:
    // How often an attached window looks whether its logger still runs.
    static constexpr int LoggerCheckMs = 1000;

    DesktopApp(const Clock& clock, DesktopOptions options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    void start(); // creates and shows the splash screen
    // The splash's last tick: the main window (or the overview of several
    // meters), then the lines' pollers and the loggers; lines named at start
    // are opened.
    void handOver();

    // Several meters: the meter at index is shown in the main window, the
    // overview hidden; the main window's Esc goes back to the overview.
    void chooseMeter(int index);
    void showOverview();
    // "打开" on a line other than the one built (a list of addresses, or one
    // address after a list): the station is built anew on it, after the
    // window that asked has returned, and the line opens.
    void openLineOfMeters(const LineSpec& line);
    // The exit command, from whichever window shows.
    void exitProgram();

    // Attached to a logger: whether it still runs (its offer of the same
    // lines is there and names a live process); once it has stopped the
    // meters say so and the operator is asked whether the window opens the
    // lines itself; a logger that runs again on them takes the question away.
    bool attached() const { return m_station.attachedTo() != nullptr; }
    void checkLogger();
    bool loggerStopped() const { return m_loggerStopped; }
    // The question, while it is up; null otherwise.
    QMessageBox* loggerQuestion() const { return m_loggerQuestion; }
    // Yes to the question: the station is built on the logger's own lines,
    // the data folder's lock taken, and the window stores its records. Empty
    // when done, else why not (the lock is another program's).
    QString openLoggerLines();

    void showEditor();  // "参数设置": hide the main window, show the editor
    void closeEditor(); // " Esc 返回": destroy the editor, show the main window
    void endProcess();
    // The meter took a new address: the meter and the port panel follow it.
    void followMeterAddress(int32_t address);
    // Publishing's trouble on the main window (empty text: none).
    void showPublishStatus(const QString& text, const QString& details);

    Station& station() { return m_station; }
    const Station& station() const { return m_station; }
    // More than one meter: the overview shows them, the main window one.
    bool severalMeters() const { return m_station.meterCount() > 1; }
    // The meter the main window shows, its index in the station and its line.
    int shownMeter() const { return m_shown; }
    int shownLine() const { return m_station.meter(m_shown).lineIndex(); }
    Line& line() const { return m_station.line(shownLine()).line(); }
    Meter& meter() { return m_station.meterToDrive(m_shown); }
    const Meter& meter() const { return m_station.meter(m_shown).meter(); }
    // The link state the main window shows: the line's for a meter alone,
    // the shown meter's own among several.
    const LinkMonitor& linkMonitor() const;
    bool opensAtStart() const { return m_openAtStart; }
    // Whether "打开" opened the line (and "关闭" has not closed it since).
    bool lineOpen(int index) const { return m_openLines.count(index) > 0; }
    void noteLineOpen(int index, bool open);
    SplashScreen* splash() const { return m_splash; }
    MainWindow* mainWindow() const { return m_main.get(); }
    OverviewWindow* overviewWindow() const { return m_overview.get(); }
    ParameterEditor* editor() const { return m_editor; }

private:
    Station m_station;
    std::function<void()> m_endProcess;
    SplashScreen* m_splash = nullptr; // deletes itself when it closes
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<OverviewWindow> m_overview; // several meters only
    int m_shown = 0;
    bool m_openAtStart = false;
    std::set<int> m_openLines; // lines opened, by index
    // Builds the main window of the shown meter.
    void makeMainWindow();
    // The first window: the overview of several meters, else the main window.
    void showFirstWindow();
    // Builds the station anew on lines, polled by how many meters they
    // carry; empty when done, else why not (said on the window).
    QString rebuildOn(const std::vector<LineSpec>& lines);
    void askToOpenLines();
    QTimer* m_loggerWatch = nullptr; // while attached, checks the logger every second
    bool m_loggerStopped = false;
    // The offer file as last read (inode, change time in ns, size) and what
    // it said: read again only when it changed.
    struct OfferSeen {
        quint64 inode = 0;
        qint64 changedNs = -1;
        qint64 size = -1;
        bool operator==(const OfferSeen&) const = default;
    } m_offerSeen;
    std::optional<AttachOffer> m_offerRead;
    QPointer<QMessageBox> m_loggerQuestion; // goes with the window it sits over
    ParameterEditor* m_editor = nullptr;
    QString m_publishText, m_publishDetails; // kept for a main window made later
};

} // namespace tr

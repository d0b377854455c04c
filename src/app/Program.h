// This file declares the program: the shared tables, the clock, the link
// library and the five windows, created and handed over as the start-up says.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "Clock.h"
#include "SharedState.h"

namespace tr {

class frmSplash;
class ssqx;
class Met1;
class mscom;
class CONFIG1;
class LinkLibrary;

struct ProgramOptions {
    QString sampleDbPath;    // the sample database file
    QString linkLibraryPath; // the link library to load at run time
    // Ends the process at once; tests replace it to watch the exit.
    std::function<void()> endProcess;
    // A link library to use instead of loading one (tests).
    std::shared_ptr<LinkLibrary> link;
};

// Where the program keeps its data: $XDG_DATA_HOME/tr8420p.
QString dataDir();
// The sample database: fixed at build time or <data dir>/Rdatabj.db.
QString defaultSampleDbPath();
// The link library next to the executable.
QString defaultLinkLibraryPath();

class Program {
public:
    Program(SharedState& state, const Clock& clock, ProgramOptions options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void start();    // creates and shows the splash window
    void handOver(); // the splash's last tick: main window, Met1, mscom

    void showEditor();  // "参数设置": hide the main window, show CONFIG1
    void closeEditor(); // " Esc 返回": destroy CONFIG1, show the main window
    void endProcess();

    SharedState& state() { return m_state; }
    const Clock& clock() const { return m_clock; }
    const ProgramOptions& options() const { return m_options; }
    LinkLibrary& link() { return *m_link; }

    frmSplash* splash() const { return m_splash; }
    ssqx* mainWindow() const { return m_main.get(); }
    tr::Met1* met1() const { return m_met1.get(); }
    tr::mscom* logger() const { return m_mscom.get(); }
    CONFIG1* editor() const { return m_editor; }

private:
    SharedState& m_state;
    const Clock& m_clock;
    ProgramOptions m_options;
    std::shared_ptr<LinkLibrary> m_link;
    frmSplash* m_splash = nullptr; // deletes itself when it closes
    std::unique_ptr<ssqx> m_main;
    std::unique_ptr<tr::Met1> m_met1;
    std::unique_ptr<tr::mscom> m_mscom;
    CONFIG1* m_editor = nullptr;
};

} // namespace tr

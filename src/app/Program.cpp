// This file implements the program's start-up, hand-over and window switches.
#include "Program.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include "CONFIG1.h"
#include "LinkLibrary.h"
#include "Met1.h"
#include "frmSplash.h"
#include "mscom.h"
#include "ssqx.h"

#ifndef TR8420P_SAMPLE_DB_PATH
// Fills in missing options, then moves the program through its windows. The splash created by
// start calls handOver on its last tick, which builds the main window, Met1 and mscom; showEditor
// and closeEditor later swap the main window with CONFIG1. The windows hold references to this
// Program, its state or its clock, so those must outlive them.
#define TR8420P_SAMPLE_DB_PATH ""
#endif

namespace tr {

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tr8420p");
}

QString defaultSampleDbPath()
{
    const QString fixed = QStringLiteral(TR8420P_SAMPLE_DB_PATH);
    return fixed.isEmpty() ? dataDir() + QStringLiteral("/Rdatabj.db") : fixed;
}

QString defaultLinkLibraryPath()
{
    // Needs an existing QCoreApplication, so a Program without a linkLibraryPath can only be built
    // after one.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libmodbus485.so");
}

Program::Program(SharedState& state, const Clock& clock, ProgramOptions options)
    : m_state(state), m_clock(clock), m_options(std::move(options))
{
    if (m_options.sampleDbPath.isEmpty())
        m_options.sampleDbPath = defaultSampleDbPath();
    if (m_options.linkLibraryPath.isEmpty())
        m_options.linkLibraryPath = defaultLinkLibraryPath();
    // _exit skips destructors, exit handlers and stdio flushing, so data must be written out
    // before endProcess runs.
    if (!m_options.endProcess)
        m_options.endProcess = [] { ::_exit(0); };
    m_link =
        m_options.link ? m_options.link : std::make_shared<LinkLibrary>(m_options.linkLibraryPath);
}

Program::~Program()
{
    delete m_editor;
    delete m_splash;
}

void Program::start()
{
    m_splash = new frmSplash(*this);
    m_splash->Form_Load();
    m_splash->show();
}

void Program::handOver()
{
    if (m_splash) {
        m_splash->close(); // deletes itself once its tick has returned
        // Cleared so that the destructor does not delete the splash a second time.
        m_splash = nullptr;
    }

    m_main = std::make_unique<ssqx>(*this);
    m_main->Form_Load();
    if (const QScreen* s = QGuiApplication::primaryScreen())
        m_main->move(s->availableGeometry().center() - m_main->rect().center());
    m_main->show();

    m_met1 = std::make_unique<tr::Met1>(m_state, *m_link);
    m_mscom = std::make_unique<tr::mscom>(m_state, m_clock, m_options.sampleDbPath);
}

void Program::showEditor()
{
    if (m_main)
        m_main->hide();
    if (!m_editor)
        m_editor = new CONFIG1(*this);
    m_editor->show();
}

void Program::closeEditor()
{
    if (m_editor) {
        m_editor->hide();
        // Deferred so that a handler of the editor itself may call this; the null pointer makes
        // the next showEditor build a fresh CONFIG1.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (m_main)
        m_main->show();
}

void Program::endProcess()
{
    m_options.endProcess();
}

} // namespace tr

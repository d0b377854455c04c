// This file implements the windowed program's start-up, hand-over and window switches.
#include "ui/main/DesktopApp.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PortPanel.h"
#include "ui/main/SplashScreen.h"

namespace tr {

DesktopApp::DesktopApp(const Clock& clock, DesktopOptions options)
    : m_engine(clock, std::move(options.engine)), m_endProcess(std::move(options.endProcess))
{
    if (!m_endProcess)
        m_endProcess = [] { ::_exit(0); };
}

DesktopApp::~DesktopApp()
{
    delete m_editor;
    delete m_splash;
}

void DesktopApp::start()
{
    m_splash = new SplashScreen;
    QObject::connect(m_splash, &SplashScreen::handOverDue, [this] { handOver(); });
    m_splash->start();
    m_splash->show();
}

void DesktopApp::handOver()
{
    if (m_splash) {
        m_splash->close(); // deletes itself once its tick has returned
        m_splash = nullptr;
    }

    m_main = std::make_unique<MainWindow>(*this);
    m_main->load();
    m_main->showPublishStatus(m_publishText, m_publishDetails);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        m_main->move(s->availableGeometry().center() - m_main->rect().center());
    m_main->show();

    // The chart's connection has created the file before the logger opens it.
    m_engine.start();
}

void DesktopApp::showEditor()
{
    if (m_main)
        m_main->hide();
    if (!m_editor) {
        m_editor = new ParameterEditor(m_engine.meter());
        QObject::connect(m_editor, &ParameterEditor::backRequested, [this] { closeEditor(); });
        QObject::connect(m_editor, &ParameterEditor::addressChanged,
                         [this](int32_t address) { followMeterAddress(address); });
    }
    m_editor->show();
}

void DesktopApp::closeEditor()
{
    if (m_editor) {
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (m_main)
        m_main->show();
}

void DesktopApp::followMeterAddress(int32_t address)
{
    // The main window shows the new address as the meter announces it.
    m_engine.meter().followAddress(address);
}

void DesktopApp::showPublishStatus(const QString& text, const QString& details)
{
    m_publishText = text;
    m_publishDetails = details;
    if (m_main)
        m_main->showPublishStatus(text, details);
}

void DesktopApp::endProcess()
{
    m_endProcess();
}

} // namespace tr

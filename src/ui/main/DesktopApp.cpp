// This file implements the windowed program's start-up, hand-over and window switches.
#include "ui/main/DesktopApp.h"

#include <cstdio>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PortPanel.h"
#include "ui/main/PublishText.h"
#include "ui/main/SplashScreen.h"

namespace tr {

namespace {

StationOptions windowPolling(StationOptions o)
{
    o.polling = StationPolling::Window;
    return o;
}

} // namespace

LineSpec DesktopOptions::defaultMeter()
{
    LineSpec line;
    line.port = 1;
    line.addresses = {1};
    return line;
}

DesktopApp::DesktopApp(const Clock& clock, DesktopOptions options)
    : m_station(clock, windowPolling(std::move(options.station))),
      m_endProcess(std::move(options.endProcess))
{
    if (!m_endProcess)
        m_endProcess = [] { ::_exit(0); };
    LineSpec line = options.meter;
    line.addresses.resize(1, 1); // the window polls one meter
    [[maybe_unused]] const QString unbuilt = m_station.build({line});
    Q_ASSERT(unbuilt.isEmpty());
    // Publishing's lines go to standard error, its trouble also beneath the
    // link's state.
    QObject::connect(&m_station, &Station::publishEvent,
                     [this](int, MqttPublisher::Event e, const QString& text) {
                         std::fprintf(stderr, "%s\n", qPrintable(text));
                         showPublishEvent(*this, e, text);
                     });
}

DesktopApp::~DesktopApp()
{
    // The station goes last: what it says from now on has no window to go to.
    QObject::disconnect(&m_station, nullptr, nullptr, nullptr);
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

    // The chart's connection has created the file before the logger opens
    // it; a publisher that cannot use its settings has said so.
    m_station.start();
}

void DesktopApp::showEditor()
{
    if (m_main)
        m_main->hide();
    if (!m_editor) {
        m_editor = new ParameterEditor(meter());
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
    // The main window shows the new address as the meter announces it; the
    // meter's topics follow it.
    m_station.followAddress(0, address);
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

// The TR8420P companion: watches one meter on an RS-485 line, logs its
// readings and rewrites its parameters.
#include <cstdio>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QMessageBox>
#include <QSettings>

#include "app/Headless.h"
#include "export/LinkColumn.h"
#include "publish/MqttPublisher.h"
#include "store/DataFolderLock.h"
#include "ui/main/DesktopApp.h"

namespace {

const char Usage[] = "usage: tr8420p [--help] [--version]\n"
                     "       tr8420p --headless [--port N --address A] [--baud 4800|9600|19200]\n"
                     "               [--parity none|odd|even]\n"
                     "Watches one TR8420P meter on an RS-485 line (Modbus RTU), logs its\n"
                     "readings once a second and rewrites its parameters.\n"
                     "  --help      this text\n"
                     "  --version   the program's version\n"
                     "  --headless  log without a window; settings not given come from the [link]\n"
                     "              section of ~/.config/tr8420p/tr8420p.conf; records on stderr\n"
                     "  --mqtt-host H [--mqtt-port N] [--mqtt-prefix P] [--mqtt-meter-id ID]\n"
                     "  [--mqtt-client-id ID] [--mqtt-username U] [--mqtt-password-file F]\n"
                     "  [--mqtt-ca-file F] [--mqtt-keepalive S] [--mqtt-backlog new|all]\n"
                     "              with --headless: publish every stored record over MQTT (also\n"
                     "              from the [mqtt] section of the same file, in both modes)\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0 && std::strcmp(argv[1], "--help") != 0 &&
            std::strcmp(argv[1], "--version") != 0)
            return tr::runHeadless(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tr8420p %s\n", TR8420P_VERSION);
            return 0;
        }
        // Qt's own options (-platform, -style ...) pass on to the application.
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "tr8420p: unknown option %s\n%s", argv[i], Usage);
            return 2;
        }
    }

    // The program writes no log: Qt's own diagnostics are dropped too.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tr8420p"));
    QApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"));

    // One program per data folder, held until the process ends: a second
    // copy would write the same sample database.
    const QString folder = QFileInfo(tr::defaultSampleDbPath()).absolutePath();
    tr::DataFolderLock lock(folder);
    const tr::DataFolderLock::Result locked = lock.acquire();
    if (locked == tr::DataFolderLock::Result::HeldByOther) {
        QMessageBox::warning(nullptr, QStringLiteral("TR8420P 系列交流电压电流表"),
                             QStringLiteral("程序已在运行。\n数据文件夹：%1").arg(folder));
        return 1;
    }
    // A lock name that is a link, folder or device was planted or made by
    // mistake: without the lock a second copy could share the folder.
    if (locked == tr::DataFolderLock::Result::NotAFile) {
        std::fprintf(stderr, "tr8420p: %s; not starting\n", qPrintable(lock.errorText()));
        QMessageBox::warning(nullptr, QStringLiteral("TR8420P 系列交流电压电流表"),
                             QStringLiteral("锁文件不是普通文件：%1").arg(lock.lockPath()));
        return 1;
    }

    tr::MeterState state;
    tr::SystemClock clock;
    tr::DesktopApp program(state, clock, {});
    // Publishing when the config file's [mqtt] section asks for it; its
    // lines go to standard error.
    tr::MqttSettings mqtt;
    QString mqttError;
    std::unique_ptr<tr::MqttPublisher> publisher;
    if (tr::loadMqttSettings(tr::defaultConfigPath(), mqtt, &mqttError) && mqtt.enabled) {
        QSettings config(tr::defaultConfigPath(), QSettings::IniFormat);
        const int port = config.value(QStringLiteral("link/port"), 1).toInt();
        const int address = config.value(QStringLiteral("link/address"), 1).toInt();
        publisher = std::make_unique<tr::MqttPublisher>(
            program.engine().options().sampleDbPath, tr::resolvedMqttSettings(mqtt, port, address));
        publisher->setLinkColumn(std::make_shared<tr::LinkColumn>());
        // Trouble shows on the window, beneath the link's state; every line
        // also goes to standard error.
        QObject::connect(
            publisher.get(), &tr::MqttPublisher::message,
            [&program](tr::MqttPublisher::Event e, const QString& text) {
                std::fprintf(stderr, "%s\n", qPrintable(text));
                using E = tr::MqttPublisher::Event;
                switch (e) {
                case E::Connected:
                case E::CaughtUp:
                case E::Stopped: program.showPublishStatus(QString(), QString()); break;
                case E::ConnectionLost:
                    program.showPublishStatus(QStringLiteral("MQTT：与服务器的连接中断"), text);
                    break;
                case E::Unreachable:
                    program.showPublishStatus(QStringLiteral("MQTT：无法连接服务器"), text);
                    break;
                case E::Refused:
                    program.showPublishStatus(QStringLiteral("MQTT：服务器拒绝连接"), text);
                    break;
                case E::Problem:
                    program.showPublishStatus(QStringLiteral("MQTT：无法发布"), text);
                    break;
                case E::CatchingUp: break;
                }
            });
        QObject::connect(&program.engine(), &tr::Engine::recordsCommitted, publisher.get(),
                         &tr::MqttPublisher::recordsStored);
        publisher->start();
    } else if (!mqttError.isEmpty()) {
        std::fprintf(stderr, "tr8420p: %s\n", qPrintable(mqttError));
    }
    program.start();
    return app.exec();
}

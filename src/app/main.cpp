// The TR8420P companion: watches one meter on an RS-485 line, logs its
// readings and rewrites its parameters.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "app/CommandLine.h"
#include "app/Headless.h"
#include "core/DataPaths.h"
#include "core/ProgramSettings.h"
#include "export/RecordExporter.h"
#include "publish/MqttPublisher.h"
#include "store/DataFolderLock.h"
#include "ui/common/Look.h"
#include "ui/common/QtTranslations.h"
#include "ui/main/DesktopApp.h"
#include "ui/main/PublishText.h"

int main(int argc, char** argv)
{
    // Answered before any window system is needed.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    tr::CommandLine commandLine;
    switch (commandLine.parse(args)) {
    case tr::CommandLine::Outcome::Exit: return commandLine.exitCode();
    case tr::CommandLine::Outcome::Headless: return tr::runHeadless(argc, argv, commandLine);
    case tr::CommandLine::Outcome::Window: break;
    }

    // Without a display QApplication cannot start (it aborts): say so, and
    // what works without one. A platform named by QT_QPA_PLATFORM or
    // -platform (offscreen, vnc ...) needs none.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !commandLine.parser().isSet(QStringLiteral("platform"))) {
        std::fputs("tr8420p: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "tr8420p --headless logs without a window\n",
                   stderr);
        return 1;
    }

    // Qt's diagnostics reach standard error until the window runs: a display
    // that cannot be reached is reported there.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tr8420p"));
    QApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The interface language; Qt's own buttons follow it (its English needs no translation).
    const tr::Language language = commandLine.language();
    tr::substituteUiFont(language == tr::Language::English);
    tr::installTranslation(app, language);
    if (language == tr::Language::Chinese)
        tr::installQtTranslations(app);

    // The config file is checked before anything starts: a section or key
    // the program does not know, or [mqtt] values it cannot use, would
    // otherwise be passed over without a word.
    QString configError;
    std::optional<tr::ConfigFile> config = commandLine.readConfig(&configError);
    tr::MqttSettings mqtt;
    if (config && !tr::loadMqttSettings(*config, mqtt, &configError))
        config.reset();
    if (!config) {
        std::fprintf(stderr, "tr8420p: %s\n", qPrintable(configError));
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
            QCoreApplication::translate("tr::DesktopApp", "配置文件有误，程序未启动：\n%1")
                .arg(configError));
        return 2;
    }

    // One program per data folder, held until the process ends: a second
    // copy would write the same sample database.
    const QString folder = QFileInfo(tr::defaultSampleDbPath()).absolutePath();
    tr::DataFolderLock lock(folder);
    const tr::DataFolderLock::Result locked = lock.acquire();
    if (locked == tr::DataFolderLock::Result::HeldByOther) {
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
            QCoreApplication::translate("tr::DesktopApp", "程序已在运行。\n数据文件夹：%1")
                .arg(folder));
        return 1;
    }
    // A lock name that is a link, folder or device was planted or made by
    // mistake: without the lock a second copy could share the folder.
    if (locked == tr::DataFolderLock::Result::NotAFile) {
        std::fprintf(stderr, "tr8420p: %s; not starting\n", qPrintable(lock.errorText()));
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
            QCoreApplication::translate("tr::DesktopApp", "锁文件不是普通文件：%1")
                .arg(lock.lockPath()));
        return 1;
    }

    tr::SystemClock clock;
    tr::DesktopApp program(clock, {});
    // Publishing when the config file's [mqtt] section asks for it; its
    // lines go to standard error.
    std::unique_ptr<tr::MqttPublisher> publisher;
    if (mqtt.enabled) {
        const tr::SavedSettings saved =
            tr::ProgramSettings(tr::configFilePath(), tr::stateFilePath()).load();
        const int port = saved.port.value_or(1);
        const int address = saved.address.value_or(1);
        publisher = std::make_unique<tr::MqttPublisher>(
            program.engine().options().sampleDbPath, tr::resolvedMqttSettings(mqtt, port, address));
        publisher->setLinkColumn(std::make_shared<tr::LinkColumn>());
        // Trouble shows on the window, beneath the link's state; every line
        // also goes to standard error.
        QObject::connect(publisher.get(), &tr::MqttPublisher::message,
                         [&program](tr::MqttPublisher::Event e, const QString& text) {
                             std::fprintf(stderr, "%s\n", qPrintable(text));
                             tr::showPublishEvent(program, e, text);
                         });
        QObject::connect(&program.engine().meter(), &tr::Meter::recordsCommitted, publisher.get(),
                         &tr::MqttPublisher::recordsStored);
        publisher->start();
    }
    program.start();
    // The window writes no log: from here on Qt's own diagnostics are dropped.
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtFatalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        });
    return app.exec();
}

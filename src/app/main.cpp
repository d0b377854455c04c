// The TR8420P companion: watches a meter, or a line of them, on an RS-485
// line, logs their readings and rewrites their parameters.
#include <cstdio>
#include <memory>
#include <optional>

#include <QApplication>
#include <QMessageBox>

#include "app/CommandLine.h"
#include "app/Headless.h"
#include "core/DataPaths.h"
#include "core/ProgramSettings.h"
#include "publish/MqttSettings.h"
#include "station/AttachOffer.h"
#include "station/Station.h"
#include "ui/common/Look.h"
#include "ui/common/QtTranslations.h"
#include "ui/main/DesktopApp.h"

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
    tr::DesktopOptions options;
    if (config && !tr::loadMqttSettings(*config, options.station.mqtt, &configError))
        config.reset();
    if (!config) {
        std::fprintf(stderr, "tr8420p: %s\n", qPrintable(configError));
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
            QCoreApplication::translate("tr::DesktopApp", "配置文件有误，程序未启动：\n%1")
                .arg(configError));
        return 2;
    }

    // Publishing when the config file's [mqtt] section asks for it; its
    // lines go to standard error. The window's meter is the one last opened
    // (or the config file's device) until the operator opens another.
    // Lines named by the command line or the config file's [line.NAME]
    // sections are the window's and open at start, read by the logger's rule.
    if (commandLine.namesLines(*config)) {
        std::optional<std::vector<tr::LineSpec>> lines =
            commandLine.headlessLines(*config, &configError);
        if (lines && configError.isEmpty())
            configError = tr::Station::refusal(*lines);
        if (!lines || !configError.isEmpty()) {
            std::fprintf(stderr, "tr8420p: %s\n", qPrintable(configError));
            QMessageBox::warning(
                nullptr,
                QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
                QCoreApplication::translate("tr::DesktopApp", "线路设置有误，程序未启动：\n%1")
                    .arg(configError));
            return 2;
        }
        options.lines = std::move(*lines);
        options.openAtStart = true;
    } else {
        const tr::SavedSettings saved =
            tr::ProgramSettings(tr::configFilePath(), tr::stateFilePath()).load();
        tr::LineSpec& meter = options.lines.front();
        meter.port = saved.port.value_or(1);
        meter.device = saved.device.value_or(QString());
        if (!meter.device.isEmpty())
            meter.port = 0;
        meter.addresses = {saved.address.value_or(1)};
    }
    tr::SystemClock clock;
    // Kept for a window attached to a running logger, built instead.
    tr::DesktopOptions attachedOptions = options;
    auto program = std::make_unique<tr::DesktopApp>(clock, std::move(options));

    // One program per data folder, held until the process ends: a second
    // copy would write the same sample database. A running logger that holds
    // it offers its lines: the window shows them through it and stores
    // nothing.
    const tr::DataFolderLock::Result locked = program->station().lockDataFolder();
    if (locked == tr::DataFolderLock::Result::HeldByOther) {
        const QString folder = program->station().dataFolderLock().folder();
        QString why;
        if (std::optional<tr::AttachOffer> offer = tr::readOffer(folder, &why)) {
            program.reset();
            attachedOptions.attachTo = std::move(*offer);
            program = std::make_unique<tr::DesktopApp>(clock, std::move(attachedOptions));
        } else {
            const tr::DataFolderLock& lock = program->station().dataFolderLock();
            // The holder is named: a window, or a logger that offers nothing.
            std::fprintf(stderr, "tr8420p: %s; no logger offers its lines there (%s)\n",
                         qPrintable(lock.errorText()), qPrintable(why));
            QMessageBox::warning(
                nullptr,
                QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
                QCoreApplication::translate("tr::DesktopApp",
                                            "程序已在运行（%1）。\n数据文件夹：%2")
                    .arg(lock.holderText(), lock.folder()));
            return 1;
        }
    }
    // A lock name that is a link, folder or device was planted or made by
    // mistake: without the lock a second copy could share the folder.
    if (locked == tr::DataFolderLock::Result::NotAFile) {
        const tr::DataFolderLock& lock = program->station().dataFolderLock();
        std::fprintf(stderr, "tr8420p: %s; not starting\n", qPrintable(lock.errorText()));
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
            QCoreApplication::translate("tr::DesktopApp", "锁文件不是普通文件：%1")
                .arg(lock.lockPath()));
        return 1;
    }

    program->start();
    // The window writes no log: from here on Qt's own diagnostics are dropped.
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtFatalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        });
    return app.exec();
}

// The TR8420P companion: watches one meter on an RS-485 line, logs its
// readings and rewrites its parameters.
#include <QApplication>
#include <QFont>

#include "DesktopApp.h"

int main(int argc, char** argv)
{
    // The program writes no log: Qt's own diagnostics are dropped too.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tr8420p"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"));

    tr::MeterState state;
    tr::SystemClock clock;
    tr::DesktopApp program(state, clock, {});
    program.start();
    return app.exec();
}

// tr8420p-logger: the headless logger as a program of its own, linked with
// the engine only, so that a box without a display needs no GUI library to
// log a meter. It takes the options of "tr8420p --headless".
#include <QStringList>

#include "app/CommandLine.h"
#include "app/Headless.h"

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    tr::CommandLine commandLine(tr::CommandLine::Program::Logger);
    if (commandLine.parse(args) == tr::CommandLine::Outcome::Exit)
        return commandLine.exitCode();
    return tr::runHeadless(argc, argv, commandLine);
}

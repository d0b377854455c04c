// This file declares the programs' command line: one parser for the window
// and the headless logger (tr8420p, tr8420p --headless, tr8420p-logger), read
// before any window system is needed.
#pragma once

#include <optional>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "core/ConfigFile.h"
#include "core/Language.h"
#include "core/MeterState.h"
#include "core/ProgramSettings.h"

namespace tr {

class CommandLine {
public:
    enum class Outcome {
        Window,   // open the window
        Headless, // run the headless logger
        Exit,     // the help, the version or a usage error was written; exitCode() says how
    };

    enum class Program {
        Companion, // tr8420p: the window, or the logger with --headless
        Logger,    // tr8420p-logger: the logger only, --headless implied
    };

    explicit CommandLine(Program program = Program::Companion);

    // args as the process got them, the program's name first. --help (-h)
    // and --version are answered in every mode, before anything else is
    // checked; an unknown option, a missing value, an argument that is not
    // an option or an option of the other mode is a usage error (exit 2).
    Outcome parse(const QStringList& args);
    int exitCode() const { return m_exitCode; }

    // The headless logger's link: each option given wins over the [link]
    // section of saved, whose values were read by the same rule; address,
    // baud and parity default to 1, 9600 and none, the port must be given in
    // one or the other. nullopt, with one line in *error, when they cannot be
    // used.
    std::optional<LinkSettings> headlessLink(const SavedSettings& saved, const QString& configPath,
                                             QString* error) const;

    // The config file: --config, else configFilePath().
    QString configPath() const;
    // That file, read and checked against configSections(): --config names a
    // file that must exist, the default may be missing. nullopt, with one
    // line naming the file (its line, section and key) in *error, when it
    // cannot be used.
    std::optional<ConfigFile> readConfig(QString* error) const;
    // The interface language: --language when given, else by the locale.
    Language language() const { return chooseLanguage(m_chosenLanguage); }
    // The headless logger's lines. The command line names one line
    // (--port, --tcp or --device, with --address LIST) and wins over the
    // config file; without any of them the file's [line.NAME] sections are
    // the lines when it has some, else its [link] section names one. Two
    // lines that reach one adapter (by two names) are refused. nullopt, with
    // one line in *error, when they cannot be used.
    std::optional<std::vector<LineSpec>> headlessLines(const ConfigFile& config,
                                                       QString* error) const;

    // Seconds between two commits of the store: --commit-interval when given,
    // else [store] commit_interval of config, else 1. nullopt, with one line
    // in *error, for a value that is not a whole number 1..3600.
    std::optional<int32_t> commitInterval(const ConfigFile& config, QString* error) const;
    // Whether the command line (--port, --tcp, --device, --address) or the
    // config file's [line.NAME] sections name lines: the window opens them
    // at start instead of the port it remembers.
    bool namesLines(const ConfigFile& config) const;

    // --trace: nullopt when not given; an empty path for standard error.
    std::optional<QString> traceFile() const;

    // The options as parsed (for the MQTT options: applyMqttOptions).
    const QCommandLineParser& parser() const { return m_parser; }

    // Writes "<program>: why" and the usage to standard error; gives 2, the
    // exit code of a usage error.
    int usageError(const QString& why) const;
    // Writes "<program>: why" alone, for a config file that cannot be used;
    // gives 2 as well.
    int configError(const QString& why) const;
    const char* usage() const;
    const char* programName() const;

private:
    // headlessLines before the check of the adapters.
    std::optional<std::vector<LineSpec>> namedLines(const ConfigFile& config, QString* error) const;

    Program m_program;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_headless;
    QCommandLineOption m_config;
    QCommandLineOption m_port;
    QCommandLineOption m_address;
    QCommandLineOption m_baud;
    QCommandLineOption m_parity;
    QCommandLineOption m_language;
    QCommandLineOption m_tcp;
    QCommandLineOption m_rtuOverTcp;
    QCommandLineOption m_device;
    QCommandLineOption m_commitInterval;
    QCommandLineOption m_trace;               // --trace alone: standard error
    QCommandLineOption m_traceFile;           // --trace FILE, as parse() rewrites it
    QStringList m_headlessOnly;               // option names that only the headless logger takes
    QStringList m_windowOnly;                 // Qt's own options, which only the window takes
    std::optional<Language> m_chosenLanguage; // --language, when given
    int m_exitCode = 0;
};

} // namespace tr

// tr8420p-export: writes the records of the sample database in time order as
// CSV or JSON Lines, to standard output or to a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "app/ExportSource.h"
#include "core/DataPaths.h"
#include "export/ExportRequest.h"
#include "export/RecordExporter.h"

namespace {

// Each value is the process's exit status and has to agree with the last line of UsageText. The
// enum is unscoped, so the values convert to int where main() and fail() use them.
enum Exit { Done = 0, FileFailed = 1, Usage = 2 };

// This is a printf format, not plain text: main() fills the first %s with the default database
// path and the second with the data folder, in that order. A literal percent sign added here must
// be written as %%.
const char UsageText[] =
    "usage: tr8420p-export [--db FILE] [--from TIME] [--to TIME] [--format csv|jsonl]\n"
    "                      [--output FILE] [--data-dir DIR] [--meter ID] [--stored-values]\n"
    "                      [--all-columns] [--local-time] [-h|--help] [--version]\n"
    "Writes the records of the sample database in time order, one per line.\n"
    "  --db FILE        the sample database (default: %s)\n"
    "  --data-dir DIR   the data folder to read instead of %s: its\n"
    "                   Rdatabj.db, or with --meter a meter's file; a service's\n"
    "                   state folder (/var/lib/tr8420p/NAME) holds it as tr8420p/\n"
    "  --meter ID       the file of one meter of a line: <data dir>/meters/ID/Rdatabj.db;\n"
    "                   an ID that is not there lists those that are\n"
    "  --from TIME      the first time included: 2026-12-21T10:00:00, a space for\n"
    "                   the T, minutes without seconds, an offset (+01:00) or Z\n"
    "                   after the time, or 2026-12-21 for its midnight (default:\n"
    "                   the oldest record)\n"
    "  --to TIME        the last time included, written the same way (default: the\n"
    "                   newest record)\n"
    "  --format F       csv: a header row, then one row per record, CRLF line ends\n"
    "                   (the default); jsonl: one JSON object per record\n"
    "  --output FILE    write FILE instead of standard output; it is replaced only\n"
    "                   when the whole export succeeded; a device or FIFO is\n"
    "                   written in place, never replaced\n"
    "  --stored-values  the numbers stored for records taken without a fresh\n"
    "                   answer of the meter, instead of empty fields / null\n"
    "  --all-columns    also reading8 ... reading25, which this meter leaves at 0\n"
    "  --local-time     the local time without its UTC offset\n"
    "  -h, --help       this text\n"
    "  --version        the program's version\n"
    "Exit status: 0 done, 1 the database or the output failed, 2 bad arguments.\n";

// Hands code back unchanged, so that a caller can report and leave in one statement: return
// fail(Usage, ...). The message goes to standard error because standard output may be carrying the
// export.
int fail(int code, const QString& message)
{
    std::fprintf(stderr, "tr8420p-export: %s\n", message.toLocal8Bit().constData());
    return code;
}

// Whether path names something that exists and is neither a regular file
// nor a folder: a device, a FIFO, a socket. It cannot take the place of a
// file renamed over it, and must not lose its own.
bool isSpecialFile(const QString& path)
{
    struct stat st;
    // stat() follows symbolic links, so a link to a device counts as the device. A path that does
    // not exist makes stat() fail and gives false, which sends a new output file down the ordinary
    // writeFile() route.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

// Writes the export straight into a device or FIFO, as a shell's redirection
// would: opened as it is (nothing created or truncated), every failed write
// reported.
tr::ExportResult writeInPlace(tr::RecordExporter& exporter, const QString& path,
                              const tr::ExportOptions& options)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_CREAT, a path that vanished since isSpecialFile() looked is an error, not a new
    // regular file. O_NOCTTY keeps a terminal named as output from becoming the controlling one.
    // Opening a FIFO waits here until a reader opens its other end.
    const int fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    tr::ExportResult result;
    if (fd < 0) {
        result.status = tr::ExportResult::Status::OutputFailed;
        result.message = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    QFile out;
    // AutoCloseHandle gives the descriptor to out, which closes it on return. Unbuffered passes
    // each write straight to the descriptor, so a failure shows during the export and not at the
    // close.
    out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    result = exporter.write(out, options);
    // Only a failure of the output gets the output's path in front; any other message would
    // otherwise blame the wrong file.
    if (result.status == tr::ExportResult::Status::OutputFailed)
        result.message.prepend(path + QStringLiteral(": "));
    return result;
}

} // namespace

// Arguments are checked completely before the exporter is built, so a usage error leaves the
// output untouched. The export then takes one of three routes: in place, through writeFile(), or
// to standard output.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tr8420p-export"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TR8420P_VERSION));

    QCommandLineParser args;
    // With this mode -from is read as --from, not as a cluster of the short options f, r, o and m.
    args.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QString db = QStringLiteral("db"), from = QStringLiteral("from"),
                  to = QStringLiteral("to"), format = QStringLiteral("format"),
                  output = QStringLiteral("output"), help = QStringLiteral("help"),
                  storedValues = QStringLiteral("stored-values"),
                  allColumns = QStringLiteral("all-columns"),
                  localTime = QStringLiteral("local-time"), version = QStringLiteral("version"),
                  meter = QStringLiteral("meter"), dataDir = QStringLiteral("data-dir");
    // An entry with a third field takes a value; one without is a plain switch. The descriptions
    // stay empty because the help shown is UsageText, so a new option has to be described there
    // too.
    args.addOptions({{db, {}, QStringLiteral("FILE")},
                     {meter, {}, QStringLiteral("ID")},
                     {dataDir, {}, QStringLiteral("DIR")},
                     {from, {}, QStringLiteral("TIME")},
                     {to, {}, QStringLiteral("TIME")},
                     {format, {}, QStringLiteral("F")},
                     {output, {}, QStringLiteral("FILE")},
                     {storedValues, {}},
                     {allColumns, {}},
                     {localTime, {}},
                     {{QStringLiteral("h"), help}, {}},
                     {version, {}}});
    // parse() only reports a failure, whereas process() would print and exit by itself; this way
    // the message format and exit status 2 stay under fail().
    if (!args.parse(QCoreApplication::arguments())) {
        QString why = args.errorText();
        if (why.endsWith(u'.'))
            why.chop(1);
        return fail(Usage, why + QStringLiteral(" (see --help)"));
    }
    // Help and version come before the remaining checks, so "--help extra" still prints the help
    // and exits with 0. An unknown option beside --help has already failed above.
    if (args.isSet(help)) {
        std::printf(UsageText, tr::defaultSampleDbPath().toLocal8Bit().constData(),
                    tr::dataDir().toLocal8Bit().constData());
        return Done;
    }
    if (args.isSet(version)) {
        std::printf("tr8420p-export %s\n", TR8420P_VERSION);
        return Done;
    }
    if (!args.positionalArguments().isEmpty())
        return fail(Usage, QStringLiteral("unexpected argument '%1' (see --help)")
                               .arg(args.positionalArguments().first()));

    tr::ExportOptions options;
    // The options by the names the web API gives them too, with the same
    // messages, written here as the command line spells them.
    for (const QString& name : {from, to, format, storedValues, allColumns, localTime}) {
        // An option that was not given is never passed on, so its field in options keeps its
        // default.
        if (!args.isSet(name))
            continue;
        // A switch has no value to read and is passed with an empty string.
        const QString value = tr::isExportValueOption(name) ? args.value(name) : QString();
        if (const std::optional<QString> why = tr::setExportOption(options, name, value))
            return fail(Usage, QStringLiteral("--") + *why);
    }
    // An empty value, as in --output "", counts as set, so it has to be refused here before it is
    // used as a path.
    for (const QString& name : {db, output, dataDir})
        if (args.isSet(name) && args.value(name).isEmpty())
            return fail(Usage, QStringLiteral("--%1: no file named").arg(name));

    QString file = args.isSet(db) ? args.value(db) : tr::defaultSampleDbPath();
    // If both --meter and --data-dir accompany --db, the message names --meter.
    if (args.isSet(db) && (args.isSet(meter) || args.isSet(dataDir)))
        return fail(Usage, QStringLiteral("--db names the file itself: give it without --%1")
                               .arg(args.isSet(meter) ? meter : dataDir));
    if (args.isSet(meter) || args.isSet(dataDir)) {
        // The id is empty when only --data-dir was given, and that is how meterDatabase() is asked
        // for the folder's own database. An explicitly empty --meter would look the same, hence
        // the check that follows.
        const QString id = args.value(meter);
        if (args.isSet(meter) && id.isEmpty())
            return fail(Usage, QStringLiteral("--meter: no meter id given"));
        QString folder = tr::dataDir();
        if (args.isSet(dataDir)) {
            // The folder check below applies to what dataFolderOf() returns, so the message may
            // name a different folder from the one typed.
            folder = tr::dataFolderOf(args.value(dataDir));
            if (!QFileInfo(folder).isDir())
                return fail(Usage, QStringLiteral("--data-dir: %1 is not a folder").arg(folder));
        }
        QString why;
        // An empty result means no database was chosen; the reason is then in why, and the run
        // ends as a usage error.
        const std::optional<QString> found = tr::meterDatabase(folder, id, &why);
        if (!found)
            return fail(Usage, why);
        file = *found;
    }
    tr::RecordExporter exporter(file);
    exporter.addColumn(std::make_shared<tr::LinkColumn>());
    tr::ExportResult result;
    // For example, /dev/null is a character device and is written in place, while a regular or
    // missing out.csv goes to writeFile(). Sending a device to writeFile() would put a regular
    // file in its place.
    if (args.isSet(output) && isSpecialFile(args.value(output))) {
        result = writeInPlace(exporter, args.value(output), options);
    } else if (args.isSet(output)) {
        result = exporter.writeFile(args.value(output), options);
    } else {
        QFile out;
        // The descriptor itself, so that every failed write shows here and no
        // stdio buffer is left to flush at exit.
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                      QFileDevice::DontCloseHandle))
            return fail(FileFailed, QStringLiteral("standard output: ") + out.errorString());
        result = exporter.write(out, options);
        if (result.status == tr::ExportResult::Status::OutputFailed)
            result.message.prepend(QStringLiteral("standard output: "));
    }
    if (result.ok())
        return Done;
    // BadRequest means the options were at fault and gives 2; every other failure, of the database
    // or the output, gives 1.
    return fail(result.status == tr::ExportResult::Status::BadRequest ? Usage : FileFailed,
                result.message);
}

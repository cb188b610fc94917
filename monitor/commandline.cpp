/*
 * Turns the argument list into one CommandLine value and leaves acting on it to the caller:
 * nothing here prints or exits. The checks run in a fixed order and the first that settles the
 * matter returns, so help and version win over a value out of range, and the report is settled
 * before hosts and files are looked at. Bad options end in an error record, while a FILE that
 * cannot be used only leaves a message and an empty file list.
 */
#include "monitor/commandline.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#ifndef TARNVIK_VERSION
// A definition from the build must be a quoted string, because QStringLiteral below accepts
// nothing but a literal.
#define TARNVIK_VERSION "0"
#endif

namespace {

// Opens the file for real instead of asking for permissions; the QFile closes it again on return.
// The answer holds for this moment only, so a later load can still fail.
bool readable(const QString &path) {
    QFileInfo info(path);
    if (!info.isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// Starts from a fresh record, so options already taken over before the problem was found do not
// reach the caller.
CommandLine failure(const QString &problem) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.text = problem;
    return line;
}

// A whole decimal number from `low` to `high`.
std::optional<int> number(const QString &text, int low, int high) {
    bool ok = false;
    // Conversion fails on empty text, on trailing letters and on overflow, so "12x", "1.5" and
    // "99999999999" are refused before the range is compared.
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

// The first argument must be the program's name, since the parser skips it.
CommandLine parseCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches whether hosts answer ping.\n\n"
                       "Without arguments the window reopens the list of the last run. A FILE is an address file\n"
                       "(.spl) or a plain list with one host per line and # comments; a FILE that does not exist,\n"
                       "or two or more arguments, start an empty list. Hosts given with --host are added.\n"
                       "tarnvik --serve FILE runs the headless probe (see its own --help)."));
    // Makes "-size 64" mean "--size 64" instead of the bundled letters s, i, z and e. In return
    // short options cannot be bundled: "-hV" is an unknown option.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Ping interval for this run, in units of 100 ms (1 or more)."),
                                      QStringLiteral("T"));
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("Echo message length for this run, in bytes (12 to 1024)."),
                                  QStringLiteral("BYTES"));
    const QCommandLineOption inTurn(QStringLiteral("every-in-turn"),
                                    QStringLiteral("Ping every host in turn instead of one at random."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Add HOST to the list for this run; may be given several times."),
                                  QStringLiteral("HOST"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Write the debug log to standard error."));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("Without a window: ping every host of FILE in turn and print one "
                                                   "CSV line per host. Exit status 0 when every host answered, 1 when "
                                                   "some did not, 2 on bad input."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("Requests per host for --report (default 5)."), QStringLiteral("N"));
    parser.addOptions({help, version, interval, size, inTurn, host, verbose, report, count});
    // This only feeds the help text; the parser does not limit how many files are given, so they
    // are counted below.
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("An address file or host list to load."),
                                 QStringLiteral("[FILE]"));

    // Unlike process(), parse() returns on an unknown option or a missing value instead of ending
    // the program. This comes before help, so "--help --nonsense" is an error.
    if (!parser.parse(arguments))
        return failure(parser.errorText());

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
        // Without an application object the parser cannot know the program's name.
        line.text = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("tarnvik"));
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        line.text = QStringLiteral("tarnvik %1\n").arg(QStringLiteral(TARNVIK_VERSION));
        return line;
    }
    if (parser.isSet(interval)) {
        // A repeated option counts with its last value. The largest interval, 1,000,000 units, is
        // 100,000 seconds.
        line.interval = number(parser.value(interval), 1, 1'000'000);
        if (!line.interval)
            return failure(QStringLiteral("--interval takes a whole number of 100 ms from 1, not \"%1\"")
                               .arg(parser.value(interval)));
    }
    if (parser.isSet(size)) {
        line.datalength = number(parser.value(size), 12, 1024);
        if (!line.datalength)
            return failure(
                QStringLiteral("--size takes a length from 12 to 1024 bytes, not \"%1\"").arg(parser.value(size)));
    }
    line.everyInTurn = parser.isSet(inTurn);
    line.verbose = parser.isSet(verbose);
    if (parser.isSet(count)) {
        // Checked even without --report: "--count 0" fails here, "--count 5" alone fails further
        // down.
        const auto n = number(parser.value(count), 1, 100'000);
        if (!n)
            return failure(QStringLiteral("--count takes a number from 1, not \"%1\"").arg(parser.value(count)));
        line.count = *n;
    }

    if (parser.isSet(report)) {
        line.action = CommandLine::Action::Report;
        line.reportFile = parser.value(report);
        // The file is the option's own value, so in "--report a b" the b is left over as a
        // positional argument and refused.
        if (!parser.positionalArguments().isEmpty())
            return failure(QStringLiteral("--report takes one file and no other argument"));
        // An unreadable file is an error here, as a report has no empty list to fall back on.
        if (!readable(line.reportFile))
            return failure(QStringLiteral("cannot read %1").arg(line.reportFile));
        return line;
    }
    if (parser.isSet(count))
        return failure(QStringLiteral("--count goes with --report"));

    // Takes every --host in the order given; the names are not checked here.
    line.hosts = parser.values(host);
    const QStringList positional = parser.positionalArguments();
    // The tests go from general to specific so that each case gets its own message. The last
    // branch takes one readable file or no argument at all, which leaves both the file list and
    // the message empty.
    if (positional.size() > 1)
        line.ignored =
            QStringLiteral("%1 arguments given, one file expected: started with an empty list").arg(positional.size());
    else if (positional.size() == 1 && !QFileInfo(positional.front()).isFile())
        line.ignored = QStringLiteral("%1 is not a file: started with an empty list").arg(positional.front());
    else if (positional.size() == 1 && !readable(positional.front()))
        line.ignored = QStringLiteral("cannot read %1: started with an empty list").arg(positional.front());
    else
        line.files = positional;
    return line;
}

#pragma once

// The program's command line: what to run and the settings it overrides for this run.
//
//   tarnvik [--interval T] [--size BYTES] [--every-in-turn] [--verbose] [--host HOST]... [FILE]
//   tarnvik --report FILE [--count N] [--interval T] [--size BYTES]
//   tarnvik --serve FILE [...]          (the headless probe, parsed on its own)
//   tarnvik --help | --version

#include <QString>
#include <QStringList>

#include <optional>

struct CommandLine {
    enum class Action { Run, Help, Version, Report, Error };
    Action action = Action::Run;
    QString text; // the help or version text, or the one-line problem for Error

    QStringList files; // at most one: an existing address file or plain host list
    QStringList hosts; // hosts named with --host, in order
    // Arguments that name no file to load (a path that does not exist, or two or more
    // arguments): the window starts with an empty list and says why in this line.
    QString ignored;
    std::optional<int> interval;   // units of 100 ms, 1 or more
    std::optional<int> datalength; // bytes of the echo message
    bool everyInTurn = false;      // ping every host in turn instead of at random
    bool verbose = false;
    QString reportFile;
    int count = 5;
};

// `arguments` as QCoreApplication gives them, the program first. Needs no application object.
// Exactly one argument naming an existing file loads that file; a path that does not exist, or
// two or more arguments, start the window with an empty list (`ignored` says why). Hosts come
// with --host, which may be given several times.
CommandLine parseCommandLine(const QStringList &arguments);

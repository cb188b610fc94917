#pragma once

// The program's command line: what to run and the settings it overrides for this run.
//
//   tarnvik [--interval T] [--size BYTES] [--every-in-turn] [--verbose] [HOST | FILE]...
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

    QStringList files;             // at most one: an address file or a plain host list
    QStringList hosts;             // hosts named on the command line, in order
    std::optional<int> interval;   // units of 100 ms, 1 or more
    std::optional<int> datalength; // bytes of the echo message
    bool everyInTurn = false;      // ping every host in turn instead of at random
    bool verbose = false;
    QString reportFile;
    int count = 5;
};

// `arguments` as QCoreApplication gives them, the program first. Needs no application object.
// An argument is a file when it names an existing path, holds a "/", or ends in ".spl" or
// ".txt"; a file that cannot be read is an error, and so is more than one file or a file
// beside hosts. Every other argument is a host.
CommandLine parseCommandLine(const QStringList &arguments);

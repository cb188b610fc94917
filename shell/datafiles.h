#pragma once

// The read-only files the program ships with (address.dat, help.html, About.txt): beside the
// program in a build or portable folder, else in the data folders of an installation.

#include <QString>

// `folder` + `name` when that file exists (`folder` ends in "/"), else the first
// "tarnvik/<name>" in the XDG data folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS, which holds
// /usr/share for an installed program), else `folder` + `name` again, so that a caller's
// "file is missing" path stays the one beside the program.
QString dataFilePath(const QString &folder, const QString &name);

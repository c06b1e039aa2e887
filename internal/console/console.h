// SPDX-License-Identifier: Apache-2.0
// Console helpers shared by the programs: keeping a window open after the
// usage text until the user presses a key, telling whether a stream is a
// terminal, and the width helpers of the interactive screen (see wrap.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sealwick::console {

// True when f is a terminal; false for nullptr, pipes, files and failed
// queries.
bool IsTerminal(std::FILE* f);
bool IsTerminal(int fd);

// Waits for q, Q, Esc or Ctrl-C on standard input when it is a terminal,
// after printing "\n  Press q to quit..." to standard output; returns at once
// and prints nothing otherwise. Every failure ends the wait early; the
// terminal's previous mode is always put back.
void HoldForExit();

// The program's arguments after its name, in UTF-8. What every program calls
// first: on Windows argv is in the ANSI code page, so the arguments come from
// the UTF-16 command line instead (an argument that is not valid UTF-16 is
// passed on with U+FFFD in place of the broken unit), and console output is
// switched to UTF-8 so that names in any script print right. Standard
// output and error are byte streams there too (no CR put before each LF): a
// document written to standard output arrives unchanged, and reports are
// the same bytes on every system.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace sealwick::console

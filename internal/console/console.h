// Console helpers shared by both programs: keeping a window open after the
// usage text until the user presses a key, telling whether a stream is a
// terminal, and the width helpers of the interactive screen (see wrap.h).
#pragma once

#include <cstdio>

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

}  // namespace sealwick::console

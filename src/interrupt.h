// Stopping cleanly on SIGINT, SIGTERM and SIGHUP. The first signal asks the
// run to stop: no new file starts resolving and no new git run starts, while
// those under way finish (file replacements are atomic, git runs are waited
// for). A second signal ends the process at once; the copy of a signal
// that git passes on to this program, which it runs as "git
// resolve-heuristic", is not a second one.
#pragma once

#include <string>

// Installs the stop handlers (leaving a signal that was ignored at start, as
// under nohup, ignored) and ignores SIGPIPE and SIGXFSZ, so that a closed
// output or a file size limit becomes a failed write instead of death. Call
// once, before any other thread starts.
void installStopHandlers();

bool isStopRequested();

// The signal that asked the run to stop, or 0.
int stopSignal();

// "SIGINT" for 2, and so on.
std::string signalName(int signal);

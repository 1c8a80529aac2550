// drawbench-batch serve: one configuration's process in a comparison
// session. It keeps the window open and runs tests one at a time as the
// session asks, over standard input and output in the session's protocol
// (docs/protocol.md).
#pragma once

#include <string>

#include "options.h"

namespace batch {

// Opens the display, shows the window as a run does, writes a hello on
// stdout, then answers the session's setup and runs read from stdin until
// an end or the end of input. Standard output carries protocol lines only.
// Returns the exit status: 0 after an end or the end of input; 2, having
// written one error line, when there is no display or a line read is
// refused (malformed, out of order, a version this build does not speak, a
// test not set up); 4, quietly, when stdout is closed. The window is gone
// when it returns. SIGTERM and SIGINT keep their default action: the X
// server takes the window down with the connection. The process and its
// display server are placed as settings.cpu says, as a run's are; the hello
// carries the run's header (machine, placement) for the session's report
// and names the backend this build draws with.
int Serve(const Settings& settings, const std::string& tool_version);

// Ends a serve that cannot start (its backend's build cannot run) as Serve
// ends one without a display: one error line for the session, and the
// refusal on stderr for a person; returns 2.
int RefuseToServe(const std::string& message);

}  // namespace batch

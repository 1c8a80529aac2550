// The driver of a comparison session: one `drawbench-batch serve` process
// per configuration, each started once on its display and build, spoken to
// over pipes in the session protocol (docs/protocol.md), and run round by
// round by RunSession. No display of its own: the windows are the
// processes'.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "options.h"
#include "protocol.h"
#include "session.h"

namespace batch {

// A configuration that cannot take part: one line naming it and why.
struct ConfigurationRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One configuration's process: `BUILD serve --cpu MODE [--backend B]` with
// DISPLAY set as the configuration says, its stdin and stdout ours. It dies
// with the session (a parent-death signal) and is ended when this is
// destroyed.
class ServeProcess final : public SessionConfiguration {
 public:
  // Starts it and reads its hello, waiting at most `hello_ms`. Throws
  // ConfigurationRefused: the build is missing or not executable, the
  // process ends or writes something that is not a hello, it reports an
  // error (no such display), or it speaks no protocol version we do.
  ServeProcess(const ConfigurationRequest& request, const std::string& own_program, const std::string& cpu,
               int hello_ms = 30000);
  ~ServeProcess() override;
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const protocol::Hello& hello() const { return hello_; }
  int version() const { return version_; }  // the protocol version agreed
  pid_t pid() const { return pid_; }

  // Sends the setup (the agreed version, the tests, the warm-up) and waits
  // for ready, however long the warm-up takes. Throws ConfigurationRefused.
  void SetUp(protocol::Setup setup);
  // One run; throws ConfigurationLost when the process ended, its pipe
  // broke, or it answered with an error or something else.
  protocol::Reading Measure(const protocol::Run& run) override;
  // Sends end and waits for the process to exit (a few seconds, then it is
  // killed). "" when it exited 0, else what went wrong, in its words too.
  std::string End();

 private:
  // The next line, or nothing at the end of output or after `timeout_ms`
  // (negative: no bound); `timed_out` says which.
  std::optional<std::string> ReadLine(int timeout_ms, bool* timed_out = nullptr);
  bool WriteLine(const protocol::Message& message);
  // How the process ended, waited for up to `ms`; "" while it runs.
  std::string Ended(int ms);
  void Stop();  // SIGTERM, then SIGKILL; reaped
  // Reads what its stderr holds now (all of it once it has ended), keeping
  // the tail: its own words go into our one line about it, and a full
  // pipe must never stall it.
  void DrainErrors(bool to_end = false);
  // `why` and the last line the process wrote on stderr, if any.
  std::string InItsWords(const std::string& why);

  std::string who_;  // "configuration B (display :2)"
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, errors_ = -1;  // its stdin, stdout and stderr
  std::string error_tail_;  // the end of what it wrote on stderr
  std::string buffer_;      // read and not yet a whole line
  protocol::Hello hello_;
  int version_ = 0;
  std::optional<int> status_;  // waitpid's, once reaped
};

// The whole session as drawbench-batch runs it with two or more --config:
// starts every configuration (refusing with exit 2 before any test when one
// cannot start), runs the rounds, ends the processes, and writes the
// comparison where the settings say (and saves it in the store). Returns
// the exit status.
int RunComparisonSession(const Settings& settings, const std::string& version);

}  // namespace batch

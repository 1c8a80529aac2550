/*
 * Runs one child process per object and talks to it in newline-ended messages over pipes.
 * Construction forks the program and reads its hello; SetUp must follow once before the Measure
 * calls, since it sends the agreed version, and End or the destructor finishes. Requests leave
 * through WriteLine and answers come back through ReadLine, which also collects stderr while it
 * waits. The methods share the process id and three descriptors, where -1 means reaped or closed.
 * On a broken exchange they ask Ended for the exit status, then InItsWords for the child's last
 * stderr line.
 */
#include "session_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace batch {

namespace {

namespace proto = protocol;

// Name B with display :2 and build /opt/b gives "configuration B (display :2, build /opt/b)"; with
// neither, the brackets are left out.
std::string Describe(const ConfigurationRequest& request) {
  std::string who = "configuration " + request.name;
  std::string where;
  if (!request.display.empty()) where = "display " + request.display;
  if (!request.build.empty()) where += (where.empty() ? "" : ", ") + std::string("build ") + request.build;
  return where.empty() ? who : who + " (" + where + ")";
}

// Never returns an empty string: callers of Ended read empty as "still running".
std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "ended";
}

}  // namespace

ServeProcess::ServeProcess(const ConfigurationRequest& request, const std::string& own_program, const std::string& cpu,
                           int hello_ms)
    : who_(Describe(request)) {
  const std::string program = request.build.empty() ? own_program : request.build;
  // Checked before the fork because afterwards a failed execv reaches the parent only as exit
  // status 127, without the reason.
  if (access(program.c_str(), X_OK) != 0)
    throw ConfigurationRefused(who_ + ": cannot run " + program + ": " + std::strerror(errno));
  // Close-on-exec everywhere, so that no process holds another's pipes open
  // and each sees its end of input when the session closes it.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw ConfigurationRefused(who_ + ": no pipe: " + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    throw ConfigurationRefused(who_ + ": no pipe: " + std::strerror(error));
  }
  // --backend only when asked for: without it each build chooses as it
  // would for a run, and an older build knows no such option. Made before
  // the fork, so the child allocates nothing.
  std::vector<const char*> argv = {program.c_str(), "serve", "--cpu", cpu.c_str()};
  if (!request.backend.empty()) argv.insert(argv.end(), {"--backend", request.backend.c_str()});
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A session that dies, however, takes its processes and windows along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(127);
    // The copies dup2 makes do not inherit close-on-exec, so these three survive execv while the
    // original pipe ends close.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!request.display.empty()) setenv("DISPLAY", request.display.c_str(), 1);
    // An ignored signal stays ignored across execv, and RunComparisonSession ignores SIGPIPE, so
    // the default is restored for the new program.
    std::signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), const_cast<char* const*>(argv.data()));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // Saved at once, because the close calls below may overwrite errno.
  const int fork_error = errno;
  // The child's ends must be closed here: while the parent held out[1] open, reading from_ would
  // never reach end of output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  to_ = in[1];
  from_ = out[0];
  errors_ = err[0];
  // Lets DrainErrors read until nothing is left without blocking. from_ stays blocking and is read
  // only after poll reports it.
  fcntl(errors_, F_SETFL, O_NONBLOCK);
  if (pid_ < 0) {
    close(to_);
    close(from_);
    close(errors_);
    throw ConfigurationRefused(who_ + ": cannot start a process: " + std::strerror(fork_error));
  }
  // Always throws. The message is built first, since Stop closes the stderr it quotes, and Stop is
  // called explicitly because no destructor runs for an object whose constructor throws.
  const auto refuse = [&](const std::string& why) {
    const std::string message = who_ + ": " + InItsWords(why);
    Stop();
    throw ConfigurationRefused(message);
  };
  bool timed_out = false;
  const std::optional<std::string> line = ReadLine(hello_ms, &timed_out);
  const std::string not_ours = program + " is not a drawbench-batch that serves comparison sessions";
  if (!line) {
    if (timed_out) refuse(not_ours + ": no hello within " + std::to_string(hello_ms / 1000) + " s");
    const std::string ended = Ended(2000);
    refuse(not_ours + " (it " + (ended.empty() ? std::string("closed its output") : ended) + " without a hello)");
  }
  proto::Message message;
  try {
    message = proto::Decode(*line);
  } catch (const proto::ProtocolError& error) {
    refuse(not_ours + ": " + error.what());
  }
  if (const auto* error = std::get_if<proto::Error>(&message)) {
    error_tail_.clear();  // its error line says it already
    refuse(error->message);
  }
  if (!std::holds_alternative<proto::Hello>(message))
    refuse(not_ours + ": it began with a " + std::string(proto::TypeName(message)) + ", not a hello");
  hello_ = std::get<proto::Hello>(message);
  try {
    version_ = proto::AgreeVersion(hello_.protocol, proto::kSpoken);
  } catch (const proto::ProtocolError& error) {
    refuse(program + " (" + hello_.tool + "): " + error.what());
  }
}

ServeProcess::~ServeProcess() { Stop(); }

void ServeProcess::SetUp(proto::Setup setup) {
  setup.protocol = version_;
  if (!WriteLine(setup)) {
    const std::string ended = Ended(2000);
    throw ConfigurationRefused(who_ + ": " + InItsWords("its process " + (ended.empty() ? "stopped reading" : ended)));
  }
  const std::optional<std::string> line = ReadLine(-1);
  if (!line) {
    const std::string ended = Ended(2000);
    throw ConfigurationRefused(who_ + ": " + InItsWords("its process " +
                                                        (ended.empty() ? "closed its output" : ended) + " while warming up"));
  }
  try {
    proto::Expect<proto::Ready>(proto::Decode(*line));
  } catch (const proto::ProtocolError& error) {
    throw ConfigurationRefused(who_ + ": " + error.what());
  }
}

// Strictly one request, one answer, so no reading is left in the buffer for the next call. A
// reading marked raised or disturbed is returned like any other; only a broken exchange throws.
proto::Reading ServeProcess::Measure(const proto::Run& run) {
  if (!WriteLine(run)) {
    const std::string ended = Ended(2000);
    throw ConfigurationLost(who_ + ": " + InItsWords("its process " + (ended.empty() ? "stopped reading" : ended)));
  }
  const std::optional<std::string> line = ReadLine(-1);
  if (!line) {
    const std::string ended = Ended(2000);
    throw ConfigurationLost(who_ + ": " + InItsWords("its process " + (ended.empty() ? "closed its output" : ended)));
  }
  try {
    return proto::Expect<proto::Reading>(proto::Decode(*line));
  } catch (const proto::ProtocolError& error) {
    throw ConfigurationLost(who_ + ": " + error.what());
  }
}

std::string ServeProcess::End() {
  // Already reaped, for instance after a failed Measure: nothing is sent, and the kept status
  // answers.
  if (pid_ < 0) return status_ && *status_ != 0 ? StatusText(*status_) : "";
  WriteLine(proto::End{});
  close(to_);
  to_ = -1;
  std::string ended = Ended(10000);
  if (ended.empty()) {
    Stop();
    return "did not exit after the end of the session; it was stopped";
  }
  // A non-empty answer from Ended means the process was reaped, so status_ holds a value here.
  return *status_ == 0 ? "" : InItsWords(ended);
}

void ServeProcess::DrainErrors(bool to_end) {
  while (errors_ >= 0) {
    if (to_end) {
      pollfd ready{errors_, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) return;  // a grandchild may hold it open
    }
    char chunk[4096];
    const ssize_t got = read(errors_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;  // EAGAIN: nothing more now
    if (got == 0) {
      close(errors_);
      errors_ = -1;
      return;
    }
    error_tail_.append(chunk, static_cast<size_t>(got));
    // Keeps the last 4096 bytes: 4000 held plus 500 read makes 4500, and the oldest 404 go.
    if (error_tail_.size() > 4096) error_tail_.erase(0, error_tail_.size() - 4096);
  }
}

std::string ServeProcess::InItsWords(const std::string& why) {
  // Once the process is reaped its remaining words are read to the end; while it runs, only what
  // is there now, so the call does not wait.
  DrainErrors(pid_ < 0);
  std::string tail = error_tail_;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == ' ')) tail.pop_back();
  const size_t start = tail.rfind('\n');
  if (start != std::string::npos) tail.erase(0, start + 1);
  // 297 bytes and three dots keep the quoted line at 300.
  if (tail.size() > 300) tail = tail.substr(0, 297) + "...";
  return tail.empty() ? why : why + ": " + tail;
}

std::optional<std::string> ServeProcess::ReadLine(int timeout_ms, bool* timed_out) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so partial lines or stderr output cannot extend the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  if (timed_out) *timed_out = false;
  for (;;) {
    // Looked for before the closed check, so whole lines already read still come out after end of
    // output. From "A\nB" this returns "A" and keeps "B".
    if (const size_t newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (from_ < 0) return std::nullopt;
    // A line past the protocol's bound is the peer gone wrong: end of
    // output as far as we are concerned.
    if (buffer_.size() > proto::kMaxLineBytes) return std::nullopt;
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        if (timed_out) *timed_out = true;
        return std::nullopt;
      }
      wait = static_cast<int>(left);
    }
    pollfd ready[2] = {{from_, POLLIN, 0}, {errors_, POLLIN, 0}};
    const int polled = poll(ready, errors_ >= 0 ? 2 : 1, wait);
    if (polled < 0 && errno == EINTR) continue;
    // At end of stderr DrainErrors closes it, which takes it out of the next poll; a hung-up
    // descriptor would wake poll at once every time.
    if (errors_ >= 0 && ready[1].revents != 0) DrainErrors();
    if (polled == 0 || ready[0].revents == 0) continue;  // the deadline is checked above
    char chunk[4096];
    const ssize_t got = read(from_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(from_);
      from_ = -1;
      continue;  // a last line without its newline is no line
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

bool ServeProcess::WriteLine(const proto::Message& message) {
  if (to_ < 0) return false;
  const std::string line = proto::Encode(message) + '\n';
  // A pipe may accept only part of a line, so writing resumes after the bytes already taken.
  for (size_t done = 0; done < line.size();) {
    const ssize_t put = write(to_, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;  // EPIPE: the process is gone (SIGPIPE is ignored)
    done += static_cast<size_t>(put);
  }
  return true;
}

// Polls every 10 ms: with ms 2000 it sleeps 200 times before giving up. A process reaped earlier
// skips the loop and gets its kept status again.
std::string ServeProcess::Ended(int ms) {
  for (int waited = 0; pid_ > 0; waited += 10) {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
      status_ = status;
      // Forgetting the id keeps Stop from signalling a number the system may have given to another
      // process.
      pid_ = -1;
      break;
    }
    if (waited >= ms) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_ ? StatusText(*status_) : "ended";
}

void ServeProcess::Stop() {
  for (int fd : {to_, from_, errors_})
    if (fd >= 0) close(fd);
  // With -1 in place a second Stop closes nothing, and WriteLine and ReadLine see the pipes as
  // gone.
  to_ = from_ = errors_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Three seconds to leave by itself; SIGKILL cannot be caught, so the second wait is there to
  // reap it.
  if (Ended(3000).empty()) {
    kill(pid_, SIGKILL);
    Ended(10000);
  }
}

}  // namespace batch

// Placement of the runner and the X server: finding the server behind a
// socket, pinning both and always putting every thread back, even when the
// runner is killed; and the machine-state readers. A forked child with two
// threads stands in for the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "machine.h"
#include "placement.h"

namespace batch {
namespace {

// An empty result means the call failed, because the kernel leaves a living thread at least one
// CPU. A tid of 0 asks about the calling thread. The CPUs come out in ascending order, so two
// masks can be compared with == and front() is the lowest allowed CPU.
std::vector<int> MaskOf(pid_t tid) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(tid, sizeof mask, &mask) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  return cpus;
}

// Pid 0 means the calling thread, not its whole process, so other threads that already exist keep
// their masks. The ASSERT returns from this helper alone: the caller runs on with a fatal failure
// recorded.
void SetOwnMask(const std::vector<int>& cpus) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu : cpus) CPU_SET(cpu, &mask);
  ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
}

// The mask of every thread of a process.
std::map<pid_t, std::vector<int>> Masks(pid_t pid) {
  std::map<pid_t, std::vector<int>> masks;
  // Each entry under task is named by a thread id, and the main thread's id equals the pid, so
  // Masks(pid).at(pid) is the main thread's mask. A thread that ends between the listing and the
  // query shows up with an empty mask.
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    masks[tid] = MaskOf(tid);
  }
  return masks;
}

// A process with a second thread bound to `second_cpu` alone, so that a
// restore that gave every thread the main thread's mask would show. It
// starts one more thread (on the inherited mask) on StartThread() and ends
// when this object does.
class StandInServer {
 public:
  // Returns once the second thread has reported itself ready, so a caller that lists the threads
  // right afterwards finds both, the second already on its own CPU.
  explicit StandInServer(int second_cpu, const char* name = "standin") {
    int ready[2], commands[2];
    if (pipe(ready) != 0 || pipe(commands) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(ready[0]);
      // The child must not keep a write end of its own command pipe: its read would then see no
      // end of file when the parent closes commands_, and the destructor would wait forever.
      close(commands[1]);
      // This names the main thread, whose name is what /proc/<pid>/comm shows. Threads started
      // afterwards inherit it.
      prctl(PR_SET_NAME, name);
      StartChildThread(ready[1], second_cpu);
      char command;
      while (read(commands[0], &command, 1) == 1) StartChildThread(ready[1], -1);
      // _exit ends the detached threads too, and skips the exit handlers and stdio buffers copied
      // from the test process, which would otherwise run or be printed twice.
      _exit(0);
    }
    // With the parent's copy closed, the child holds the last write end, so if it dies WaitReady
    // reads 0 bytes and throws instead of blocking.
    close(ready[1]);
    close(commands[0]);
    ready_ = ready[0];
    commands_ = commands[1];
    WaitReady();
  }
  ~StandInServer() {
    // Closing the pipe makes the child's read return 0 and the child exit, so this has to come
    // before waitpid. A process forked while this object lives holds a copy of commands_ and must
    // have ended by now, or the child sees no end of file.
    close(commands_);
    close(ready_);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // One byte asks for one thread, and one byte comes back when it runs, so the new thread can be
  // counted on return. The child's main thread creates it, so it starts with whatever mask that
  // thread has at the time.
  void StartThread() {
    ASSERT_EQ(write(commands_, "t", 1), 1);
    WaitReady();
  }

 private:
  // A negative cpu leaves the inherited mask in place. Both arguments are captured by value
  // because the detached thread outlives this call.
  static void StartChildThread(int ready, int cpu) {
    std::thread([ready, cpu] {
      if (cpu >= 0) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        CPU_SET(cpu, &mask);
        sched_setaffinity(0, sizeof mask, &mask);
      }
      // Reported after the mask is set: sent earlier, the parent could record the inherited mask
      // as this thread's original one.
      if (write(ready, "r", 1) != 1) _exit(1);
      // pause() returns after a handled signal, hence the loop. The thread lasts as long as its
      // process.
      for (;;) pause();
    }).detach();
  }
  void WaitReady() {
    char byte;
    if (read(ready_, &byte, 1) != 1) throw std::runtime_error("stand-in server died");
  }

  pid_t pid_ = -1;
  int ready_ = -1, commands_ = -1;
};

// A second thread of this process, bound to `cpu` alone.
class ExtraThread {
 public:
  // Waiting on started_ makes sure the thread exists and has its own mask before the constructor
  // returns, so a snapshot taken next includes it.
  explicit ExtraThread(int cpu)
      : thread_([this, cpu, stop = stop_.get_future()] {
          SetOwnMask({cpu});
          started_.set_value();
          stop.wait();
        }) {
    started_.get_future().wait();
  }
  ~ExtraThread() {
    // The thread sleeps on this promise, so joining first would never return.
    stop_.set_value();
    thread_.join();
  }

 private:
  // Declared before thread_ because members are initialised in declaration order: the thread uses
  // both promises as soon as it starts.
  std::promise<void> started_, stop_;
  std::thread thread_;
};

// ---- The server behind a socket ------------------------------------------

TEST(SocketPeerPid, IsTheProcessThatListensOnAUnixSocketAndNothingOtherwise) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends were created here, so the kernel's record of the peer is this process itself.
  EXPECT_EQ(SocketPeerPid(pair[0]), getpid());
  close(pair[0]);
  close(pair[1]);

  // A listener in a child: the peer is the child, not us.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "drawbench-placement-" + std::to_string(getpid());
  std::copy(name.begin(), name.end(), addr.sun_path + 1);  // abstract: nothing on disk
  // An abstract name starts with a zero byte, which addr{} already supplies and the + 1 counts. It
  // ends where the length says, not at a terminator, so passing sizeof addr would make the
  // trailing zeros part of the name.
  const socklen_t addr_len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || listen(listener, 1) != 0)
      _exit(1);
    // Sent after listen(), so the parent's connect cannot arrive before there is a listener. If
    // the child exits early instead, the parent reads 0 bytes and the assertion fails rather than
    // hangs.
    if (write(ready[1], "r", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const int client = socket(AF_UNIX, SOCK_STREAM, 0);
  // The kernel completes the connection from the listen backlog, so the child can sleep in pause()
  // without calling accept.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), addr_len), 0);
  EXPECT_EQ(SocketPeerPid(client), child);
  // Once the server is gone, the credentials name nobody.
  kill(child, SIGKILL);
  // Until it is reaped, the killed child remains as a zombie and its pid still exists, so the wait
  // has to come before the check.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(SocketPeerPid(client), std::nullopt);
  close(client);

  EXPECT_EQ(SocketPeerPid(-1), std::nullopt);
  const int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(SocketPeerPid(unconnected), std::nullopt);
  close(unconnected);

  // A TCP display (localhost:N) has no process to find, even on this machine.
  const int tcp_listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in{};
  // The port stays 0, which lets the kernel pick a free one. getsockname then writes the chosen
  // port back into `in`, the address the client connects to.
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t in_len = sizeof in;
  ASSERT_EQ(bind(tcp_listener, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  ASSERT_EQ(listen(tcp_listener, 1), 0);
  ASSERT_EQ(getsockname(tcp_listener, reinterpret_cast<sockaddr*>(&in), &in_len), 0);
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  EXPECT_EQ(SocketPeerPid(tcp), std::nullopt);
  close(tcp);
  close(tcp_listener);
}

// ---- Pinning ---------------------------------------------------------------

class PinningTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running. Two CPUs are the least with which a pin
  // differs from the starting mask and the two processes can be kept apart.
  void SetUp() override {
    cpus_ = MaskOf(0);
    if (cpus_.size() < 2) GTEST_SKIP() << "this process may use only one CPU";
  }
  std::vector<int> cpus_;
};

// In each process the second thread starts on one CPU while the main thread has the full mask, so
// the snapshots hold two different masks per process and a restore that mixed them up would fail.
TEST_F(PinningTest, SamePutsEveryThreadOfBothOnOneCpuAndRestorePutsEachBack) {
  StandInServer server(cpus_.front());  // forked before this process has a second thread
  ExtraThread extra(cpus_.front());
  const auto server_before = Masks(server.pid());
  const auto runner_before = Masks(getpid());
  ASSERT_EQ(server_before.size(), 2u);
  ASSERT_EQ(runner_before.size(), 2u);
  {
    Pinning pinning(CpuMode::Same, server.pid(), false);
    const Placement& placement = pinning.placement();
    ASSERT_TRUE(placement.applied) << placement.not_applied_reason;
    EXPECT_EQ(placement.server_pid, server.pid());
    EXPECT_EQ(placement.server_command, "standin");
    EXPECT_EQ(placement.compositor_pid, std::nullopt);
    ASSERT_EQ(placement.runner_cpus.size(), 1u);
    EXPECT_EQ(placement.server_cpus, placement.runner_cpus);
    if (cpus_.front() == 0) {
      EXPECT_NE(placement.runner_cpus.front(), 0) << "CPU 0 was avoidable";
    }
    for (const auto& [tid, mask] : Masks(server.pid())) EXPECT_EQ(mask, placement.runner_cpus) << tid;
    for (const auto& [tid, mask] : Masks(getpid())) EXPECT_EQ(mask, placement.runner_cpus) << tid;

    // A thread the server starts while pinned inherits the pin; it must not
    // keep it.
    server.StartThread();
    // The destructor runs after this explicit restore as well, so the masks compared below are
    // those left after both.
    pinning.Restore();
    EXPECT_TRUE(pinning.placement().applied);  // still describes the run
  }
  const auto server_after = Masks(server.pid());
  ASSERT_EQ(server_after.size(), 3u);
  for (const auto& [tid, mask] : server_after) {
    const auto before = server_before.find(tid);
    // A thread known from before must have its own old mask back. The one started while pinned has
    // none on record, so it is expected to get the mask the server's main thread had.
    EXPECT_EQ(mask, before != server_before.end() ? before->second : server_before.at(server.pid()))
        << tid;
  }
  EXPECT_EQ(Masks(getpid()), runner_before);
}

// Nothing calls Restore() here, so the masks compared at the end are put back by the destructor
// alone.
TEST_F(PinningTest, ApartGivesEachItsOwnCpuUntilDestroyed) {
  StandInServer server(cpus_.front());
  const auto server_before = Masks(server.pid());
  const auto runner_before = Masks(getpid());
  {
    Pinning pinning(CpuMode::Apart, server.pid(), false);
    const Placement& placement = pinning.placement();
    ASSERT_TRUE(placement.applied) << placement.not_applied_reason;
    ASSERT_EQ(placement.runner_cpus.size(), 1u);
    ASSERT_EQ(placement.server_cpus.size(), 1u);
    EXPECT_NE(placement.runner_cpus, placement.server_cpus);
    for (const auto& [tid, mask] : Masks(server.pid())) EXPECT_EQ(mask, placement.server_cpus) << tid;
    EXPECT_EQ(MaskOf(0), placement.runner_cpus);
  }
  EXPECT_EQ(Masks(server.pid()), server_before);
  EXPECT_EQ(Masks(getpid()), runner_before);
}

TEST_F(PinningTest, WhatCannotBeAppliedIsSaidAndChangesNothing) {
  StandInServer server(cpus_.front());
  const auto server_before = Masks(server.pid());
  const std::vector<int> runner_before = MaskOf(0);
  struct Case {
    CpuMode mode;
    std::optional<pid_t> server;
    bool remote;
    std::string reason;
  };
  for (const Case& c : {Case{CpuMode::Same, std::nullopt, true, "remote display"},
                        Case{CpuMode::Apart, std::nullopt, false, "X server process not found"},
                        Case{CpuMode::Same, getpid(), false, "the display's peer is this process"}}) {
    Pinning pinning(c.mode, c.server, c.remote);
    EXPECT_FALSE(pinning.placement().applied);
    EXPECT_EQ(pinning.placement().not_applied_reason, c.reason);
    // Even when nothing is applied, the placement reports the CPUs the runner may really use, not
    // an empty list.
    EXPECT_EQ(pinning.placement().runner_cpus, runner_before);
  }
  {
    Pinning free(CpuMode::Free, server.pid(), false);
    // Free counts as applied although it changes no mask: it reports the masks it found, for the
    // server that of its main thread.
    EXPECT_TRUE(free.placement().applied);
    EXPECT_EQ(free.placement().runner_cpus, runner_before);
    EXPECT_EQ(free.placement().server_cpus, server_before.at(server.pid()));
    EXPECT_EQ(Masks(server.pid()), server_before);
  }
  {
    // Only one at a time: the signal handlers are process-wide.
    Pinning first(CpuMode::Same, server.pid(), false);
    // Locals are destroyed in reverse order, so the refused object goes first, while the other is
    // still in force. The masks checked after the block show that both endings together leave the
    // original state.
    Pinning second(CpuMode::Same, server.pid(), false);
    EXPECT_TRUE(first.placement().applied);
    EXPECT_EQ(second.placement().not_applied_reason, "another placement is already in force");
  }
  EXPECT_EQ(Masks(server.pid()), server_before);
  EXPECT_EQ(MaskOf(0), runner_before);
}

TEST_F(PinningTest, ApartWithOneCpuBetweenThemIsNotApplied) {
  struct Widen {
    std::vector<int> cpus;
    // Runs even if an assertion leaves the test early, so later tests don't inherit a single CPU.
    // Being declared first, it is destroyed last, after the pinning and the server.
    ~Widen() { SetOwnMask(cpus); }
  } widen{cpus_};
  SetOwnMask({cpus_.back()});
  StandInServer server(cpus_.back());  // inherits the single CPU
  Pinning pinning(CpuMode::Apart, server.pid(), false);
  EXPECT_FALSE(pinning.placement().applied);
  EXPECT_EQ(pinning.placement().not_applied_reason, "only one CPU available");
  EXPECT_EQ(MaskOf(0), std::vector<int>{cpus_.back()});
}

// The usual desktop: the runner is a user, Xorg is root's.
TEST_F(PinningTest, AServerOfAnotherUserIsRefusedAndNothingStaysChanged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  StandInServer server(cpus_.front());
  const auto server_before = Masks(server.pid());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    close(report[0]);
    // The group has to change first: once the user id is no longer root's, setgid would be
    // refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::vector<int> mask_before = MaskOf(0);
    std::string reason;
    {
      Pinning pinning(CpuMode::Same, server.pid(), false);
      reason = pinning.placement().applied ? "applied" : pinning.placement().not_applied_reason;
      // Looked at before the Pinning is destroyed, so it shows whether the refusal itself left the
      // runner pinned, not whether the destructor tidied up.
      if (MaskOf(0) != mask_before) reason += " (runner left pinned)";
    }
    // Exit status 0 means the whole reason was written. Leaving by _exit also skips the destructor
    // of the copied `server`, which belongs to the parent.
    _exit(write(report[1], reason.data(), reason.size()) == ssize_t(reason.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string reason;
  char buffer[256];
  // Reads until every write end is closed, which is why the parent closed its own copy first. With
  // that copy open the loop would not end.
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, n);
  close(report[0]);
  int status = 0;
  waitpid(runner, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reason, "no permission to set the X server's affinity (EPERM)");
  EXPECT_EQ(Masks(server.pid()), server_before);
}

// Ctrl+C, a closed terminal or a kill during a run must not leave the X
// server pinned for the rest of the session.
TEST_F(PinningTest, ARunnerEndedBySignalPutsTheServerBackAndDiesByThatSignal) {
  StandInServer server(cpus_.front());
  const auto server_before = Masks(server.pid());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      // The disposition is inherited through fork and may be "ignore", for instance under nohup.
      // raise() would then return and the runner would exit with 4.
      signal(sig, SIG_DFL);
      Pinning pinning(CpuMode::Same, server.pid(), false);
      // Without this check the test could pass with nothing pinned, as the masks would be
      // unchanged at the end anyway. The server's main thread starts with at least two CPUs, so a
      // pin to one must show.
      if (!pinning.placement().applied || Masks(server.pid()) == server_before) _exit(3);
      raise(sig);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    // Death by a signal is told apart from a plain exit, as the parent of a real runner would see
    // it. It runs no destructors, so the restore has to happen while the signal is being handled.
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig) << ": exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    // The same server serves all three signals, so a pin left behind by one runner would be seen
    // here, before the next starts.
    EXPECT_EQ(Masks(server.pid()), server_before) << strsignal(sig);
  }
}

// Does nothing; its address is what the next test compares, to tell whether its own handler is
// installed.
extern "C" void NoteSignal(int) {}

// SIGINT carries a handler that should be replaced and then come back, SIGHUP is ignored and
// should remain so throughout, as for a run started under nohup.
TEST_F(PinningTest, SignalHandlersAreOursOnlyWhilePinnedAndIgnoredSignalsStayIgnored) {
  StandInServer server(cpus_.front());
  struct sigaction mine {}, int_before, now;
  mine.sa_handler = NoteSignal;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &int_before), 0);
  signal(SIGHUP, SIG_IGN);
  {
    Pinning pinning(CpuMode::Same, server.pid(), false);
    ASSERT_TRUE(pinning.placement().applied);
    sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, NoteSignal);
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  }
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, NoteSignal);
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGINT, &int_before, nullptr);
  signal(SIGHUP, SIG_DFL);
}

// ---- Names and machine state -----------------------------------------------

TEST(CpuMode, NamesParseBackAndNothingElseParses) {
  // The match is exact: another case, a trailing space or a shortened name gives no mode.
  const std::pair<std::string_view, std::optional<CpuMode>> cases[] = {
      {"same", CpuMode::Same}, {"apart", CpuMode::Apart}, {"free", CpuMode::Free},
      {"Same", std::nullopt},  {"", std::nullopt},        {"same ", std::nullopt},
      {"fre", std::nullopt},
  };
  for (const auto& [text, mode] : cases) {
    EXPECT_EQ(ParseCpuMode(text), mode) << "'" << text << "'";
    if (mode) {
      EXPECT_EQ(CpuModeName(*mode), text);
    }
  }
}

// Two neighbours stay separate and three or more become a range: {0,1} gives "0,1", while
// {0,1,2,4,5} gives "0-2,4,5". Neither the order of the input nor duplicates matter, so {3,1,2,0}
// gives "0-3" and {5,5} gives "5".
TEST(CpuList, ListsSingleCpusPairsAndRanges) {
  const std::pair<std::vector<int>, std::string> cases[] = {
      {{}, ""},          {{1}, "1"},           {{0, 1}, "0,1"},         {{0, 1, 2, 3}, "0-3"},
      {{3, 1, 2, 0}, "0-3"}, {{0, 1, 2, 3, 6}, "0-3,6"}, {{0, 2, 3}, "0,2,3"}, {{5, 5}, "5"},
      {{0, 1, 2, 4, 5}, "0-2,4,5"},
  };
  for (const auto& [cpus, text] : cases) EXPECT_EQ(CpuList(cpus), text) << text;
}

// Three numbers are enough even with nothing after them. Negative values and "nan" are refused
// although number parsers commonly accept both, since neither can be a load.
TEST(LoadAverage, ParsesTheFirstThreeFieldsOnly) {
  const std::pair<std::string_view, std::optional<std::array<double, 3>>> cases[] = {
      {"0.52 0.58 0.59 1/234 5678\n", std::array{0.52, 0.58, 0.59}},
      {"12.00 3.5 0.00 2/99 1", std::array{12.0, 3.5, 0.0}},
      {"1 2 3", std::array{1.0, 2.0, 3.0}},
      {"", std::nullopt},
      {"0.52 0.58", std::nullopt},
      {"0.52 abc 0.59 1/2 3", std::nullopt},
      {"0.52,0.58,0.59", std::nullopt},
      {"-1.00 0.00 0.00 1/1 1", std::nullopt},
      {"nan 0 0 1/1 1", std::nullopt},
  };
  for (const auto& [text, fields] : cases) {
    const auto load = ParseLoadAverage(text);
    // Fatal on purpose, since the lines below dereference both optionals.
    ASSERT_EQ(load.has_value(), fields.has_value()) << "'" << text << "'";
    if (!load) continue;
    EXPECT_DOUBLE_EQ(load->one, (*fields)[0]) << text;
    EXPECT_DOUBLE_EQ(load->five, (*fields)[1]) << text;
    EXPECT_DOUBLE_EQ(load->fifteen, (*fields)[2]) << text;
  }
  EXPECT_TRUE(ReadLoadAverage().has_value());
}

TEST(LoadAverage, WarnsOnlyAboveHalfALoadPerCpu) {
  // The five and fifteen minute loads are zero, so the warning has to come from the one-minute
  // value alone.
  const auto warning = [](double one, unsigned cpus) { return LoadWarning({one, 0, 0}, cpus); };
  EXPECT_EQ(warning(1.40, 2),
            "the load average is 1.40 on 2 CPUs (over 0.5 per CPU): other work competes with "
            "the benchmark");
  EXPECT_EQ(warning(0.60, 1),
            "the load average is 0.60 on 1 CPU (over 0.5 per CPU): other work competes with "
            "the benchmark");
  EXPECT_EQ(warning(1.00, 2), std::nullopt);  // exactly half is not over
  EXPECT_EQ(warning(0.40, 1), std::nullopt);
  EXPECT_EQ(warning(3.90, 8), std::nullopt);
  // The limit scales with the CPUs: 4.10 / 8 is 0.5125, just over one half, while 3.90 / 8 above
  // is 0.4875, just under.
  EXPECT_TRUE(warning(4.10, 8).has_value());
  EXPECT_TRUE(warning(0.60, 0).has_value());  // an unknown count counts as one CPU
}

TEST(CpuClock, CpuInfoGivesTheClockOfTheAskedProcessor) {
  const std::string_view cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2400.000\ncache size\t: 512 KB\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 1199.998\n\n";
  EXPECT_EQ(ParseCpuInfoMhz(cpuinfo, 0), 2400.0);
  // Exact equality holds because the text and the literal are the same decimal and both round to
  // the nearest double.
  EXPECT_EQ(ParseCpuInfoMhz(cpuinfo, 1), 1199.998);
  EXPECT_EQ(ParseCpuInfoMhz(cpuinfo, 2), std::nullopt);
  // Machines that report no clock there (many ARM boards).
  EXPECT_EQ(ParseCpuInfoMhz("processor\t: 0\nBogoMIPS\t: 48.00\n", 0), std::nullopt);
  // A clock that is not a number gives no value, rather than a 0 that could pass for a
  // measurement.
  EXPECT_EQ(ParseCpuInfoMhz("processor\t: 0\ncpu MHz\t\t: fast\n", 0), std::nullopt);
}

// Under XWayland the display's socket is the compositor's, and the X server
// is the compositor's Xwayland child: that child is placed, the compositor
// recorded beside it and left alone. This process stands in for the
// compositor, a child called Xwayland for its server.
TEST_F(PinningTest, UnderXwaylandTheSocketOwnersXwaylandChildIsTheServerPlaced) {
  EXPECT_EQ(XwaylandOf(getpid()), std::nullopt) << "no Xwayland child yet";
  StandInServer xwayland(cpus_.front(), "Xwayland");
  EXPECT_EQ(XwaylandOf(getpid()), xwayland.pid());
  EXPECT_EQ(XwaylandOf(xwayland.pid()), std::nullopt) << "an Xwayland is the server itself";
  const auto own_before = MaskOf(getpid());
  {
    // The same pid as peer is refused in WhatCannotBeAppliedIsSaidAndChangesNothing. Here it is
    // accepted because this process now has an Xwayland child to place instead.
    Pinning pinning(CpuMode::Apart, getpid(), false);
    const Placement& placement = pinning.placement();
    ASSERT_TRUE(placement.applied) << placement.not_applied_reason;
    EXPECT_EQ(placement.server_pid, xwayland.pid());
    EXPECT_EQ(placement.server_command, "Xwayland");
    EXPECT_EQ(placement.compositor_pid, getpid());
    EXPECT_EQ(placement.compositor_command, ReadFirstLine("/proc/self/comm"));
    ASSERT_EQ(placement.server_cpus.size(), 1u);
    EXPECT_NE(placement.server_cpus, placement.runner_cpus);
    for (const auto& [tid, mask] : Masks(xwayland.pid())) EXPECT_EQ(mask, placement.server_cpus) << tid;
  }
  // This process is runner and compositor at once, so its main thread was pinned as the runner's
  // and must get its old mask back.
  EXPECT_EQ(MaskOf(getpid()), own_before);
}

}  // namespace
}  // namespace batch

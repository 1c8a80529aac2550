#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace batch {

namespace {

// What a signal handler may touch: fixed storage, no allocation.
constexpr int kSlots = 4;
char pending[kSlots][PATH_MAX];
volatile sig_atomic_t in_use[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)];

void RemovePending(int signal, siginfo_t* info, void* context) {
  for (int i = 0; i < kSlots; ++i)
    if (in_use[i]) unlink(pending[i]);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction& before = previous[i];
    if (before.sa_flags & SA_SIGINFO) {
      before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler == SIG_IGN) {
      return;
    } else if (before.sa_handler != SIG_DFL) {
      before.sa_handler(signal);
    } else {
      ::signal(signal, SIG_DFL);
      raise(signal);
    }
  }
}

int Claim(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i)
    if (!in_use[i]) {
      std::memcpy(pending[i], path.c_str(), path.size() + 1);
      in_use[i] = 1;
      return i;
    }
  return -1;
}

}  // namespace

AtomicFile::AtomicFile(std::string path, std::string option) : path_(std::move(path)), option_(std::move(option)) {
  namespace fs = std::filesystem;
  const fs::path target(path_);
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail("is a directory", 0);
    if (access(path_.c_str(), W_OK) != 0) Fail("", errno);
    // A device or a pipe (/dev/stdout, a FIFO) is written as it is: renaming
    // a file over it would replace the device, not write to it.
    if (!S_ISREG(st.st_mode)) {
      fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) Fail("", errno);
      return;
    }
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Named first: GCC 12 warns (-Wrestrict, wrongly) on "..." + a temporary string.
  const std::string name = target.filename().string();
  temporary_ = (dir / ("." + name + ".XXXXXX")).string();
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    Fail("", error);
  }
  // mkstemp makes 0600; a report is an ordinary file, readable as the umask allows.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  slot_ = Claim(temporary_);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
  if (slot_ >= 0) in_use[slot_] = 0;
}

void AtomicFile::Fail(const std::string& what, int error) {
  throw AtomicFileError("cannot write " + option_ + " file '" + path_ + "': " +
                        (error ? std::strerror(error) : what));
}

void AtomicFile::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("nothing written", n < 0 ? errno : 0);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFile::Commit() {
  // Devices and pipes cannot be synced (EINVAL, EROFS): their writes have failed or not already.
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) Fail("", errno);
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) Fail("", errno);
  if (temporary_.empty()) return;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) Fail("", errno);
  temporary_.clear();
  if (slot_ >= 0) in_use[slot_] = 0;
  slot_ = -1;
}

void AtomicFile::RemoveOnSignals() {
  struct sigaction action {};
  action.sa_sigaction = RemovePending;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous[i]);
}

}  // namespace batch

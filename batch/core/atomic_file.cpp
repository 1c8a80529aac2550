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
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != signal) continue;
    const struct sigaction before = previous[i];
    // Never installed over an ignored signal; should it be, it still does nothing.
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) return;
    for (int s = 0; s < kSlots; ++s)
      if (in_use[s]) unlink(pending[s]);
    // What was there before takes over, for this signal and the next ones.
    sigaction(signal, &before, nullptr);
    if (before.sa_flags & SA_SIGINFO) {
      before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL) {
      before.sa_handler(signal);
    } else {
      // Blocked while this handler runs: delivered, by default, as it returns.
      raise(signal);
    }
  }
}

// Installed when a temporary file is made, over whatever is there then
// (after a run, the defaults again), except where the signal is ignored:
// under nohup, SIGHUP must not cost the report.
void InstallHandlers() {
  struct sigaction ours {};
  ours.sa_sigaction = RemovePending;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  for (int signal : kSignals) sigaddset(&ours.sa_mask, signal);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction now {};
    sigaction(kSignals[i], nullptr, &now);
    const bool ignored = !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
    const bool installed = (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == RemovePending;
    if (ignored || installed) continue;
    previous[i] = now;
    sigaction(kSignals[i], &ours, nullptr);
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

// The signals held back while a temporary file is made and entered in the
// table, so none can come between the two.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal : kSignals) sigaddset(&block, signal);
    sigprocmask(SIG_BLOCK, &block, &before_);
  }
  ~BlockSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  BlockSignals(const BlockSignals&) = delete;
  BlockSignals& operator=(const BlockSignals&) = delete;

 private:
  sigset_t before_;
};

std::string Directory(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : std::string(".");
}

}  // namespace

AtomicFile::AtomicFile(std::string path, std::string option) : path_(std::move(path)), option_(std::move(option)) {
  // As the writing will find it: by the effective user, on that file system.
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail("is a directory", 0);
    if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) Fail("", errno);
    if (!S_ISREG(st.st_mode)) return;  // a device or a pipe, written as it is
  }
  if (faccessat(AT_FDCWD, Directory(path_).c_str(), W_OK | X_OK, AT_EACCESS) != 0) Fail("", errno);
}

void AtomicFile::Open() {
  struct stat st {};
  const bool exists = stat(path_.c_str(), &st) == 0;
  // A device or a pipe (/dev/stdout, a FIFO) is written as it is: renaming
  // a file over it would replace the device, not write to it.
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) Fail("", errno);
    return;
  }
  const std::filesystem::path target(path_);
  // In steps: GCC 12 warns (-Wrestrict, wrongly) on "..." + a temporary string.
  std::string leaf = ".";
  leaf += target.filename().string();
  leaf += ".XXXXXX";
  std::string name = (std::filesystem::path(Directory(path_)) / leaf).string();
  {
    const BlockSignals blocked;
    InstallHandlers();
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) Fail("", errno);
    temporary_ = name;
    slot_ = Claim(temporary_);
  }
  // mkstemp makes 0600: a replaced file keeps its permissions, a new one is
  // an ordinary file, readable as the umask allows.
  mode_t mode = st.st_mode & 07777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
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
  if (fd_ < 0) Open();
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("nothing written", n < 0 ? errno : 0);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFile::Commit() {
  if (fd_ < 0) Open();  // nothing was written: an empty file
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

}  // namespace batch

// A result file that appears whole or not at all: written into a temporary
// file beside the target and renamed over it when complete, so an
// interrupted, failed or refused run leaves what was there before intact.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace batch {

struct AtomicFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class AtomicFile {
 public:
  // Makes the temporary file at once, so that a path that cannot be written
  // is refused before any work; `option` names it in messages ("--output").
  explicit AtomicFile(std::string path, std::string option = "--output");
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Write(std::string_view text);
  // Flushes to disk and renames into place.
  void Commit();

  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }

  // On SIGINT, SIGTERM and SIGHUP, removes every temporary file not yet
  // committed, then passes the signal on to the handler that was there
  // before (or its default action). Call after others install theirs.
  static void RemoveOnSignals();

 private:
  [[noreturn]] void Fail(const std::string& what, int error);

  std::string path_, option_, temporary_;
  int fd_ = -1;
  int slot_ = -1;  // in the table the signal handler reads
};

}  // namespace batch

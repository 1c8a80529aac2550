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
  // Checks at once, without making any file, that `path` can be written, so
  // that a path that cannot is refused before any work; `option` names it in
  // messages ("--output", "--chart").
  explicit AtomicFile(std::string path, std::string option = "--output");
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The first call makes the temporary file (or opens a device or pipe),
  // so call it when the content is ready. An existing file's permissions
  // carry over to the one that replaces it.
  void Write(std::string_view text);
  // Flushes to disk and renames into place.
  void Commit();

  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }

  // While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it and
  // then take the action they had before; a signal that was ignored stays
  // without any effect, and the file is kept.

 private:
  void Open();
  [[noreturn]] void Fail(const std::string& what, int error);

  std::string path_, option_, temporary_;
  int fd_ = -1;
  int slot_ = -1;  // in the table the signal handler reads
};

}  // namespace batch

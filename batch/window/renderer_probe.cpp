/*
 * Forks a child that opens its own display connection, identifies the renderer and writes four
 * newline-ended fields into a pipe. The constructor returns without waiting for it; Result()
 * drains the pipe, reaps the child and parses the fields in the order they were written.
 */
#include "renderer_probe.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

namespace batch {

RendererProbe::RendererProbe(const char* display_name) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    RendererInfo info;
    info.how = "no second connection to the display for the probe";
    if (Display* probe = XOpenDisplay(display_name)) info = ProbeRenderer(probe, DefaultScreen(probe));
    const std::string text = std::string(RenderingName(info.rendering)) + '\n' + info.renderer + '\n' +
                             info.how + '\n' + info.driver + '\n';
    [[maybe_unused]] const ssize_t written = write(fds[1], text.data(), text.size());
    _exit(0);  // not exit(): the parent's atexit handlers and X connection are not the child's to close
  }
  // The parent's copy of the write end has to go, or the read loop in Result() would never see end
  // of file.
  close(fds[1]);
  if (pid_ < 0) close(fds[0]); else fd_ = fds[0];
}

RendererInfo RendererProbe::Result() {
  RendererInfo info;
  info.how = "the probe could not be started";
  if (fd_ < 0) return info;
  std::string text;
  char buffer[512];
  // Ends when the child's exit closes the last write end; a read interrupted by a signal is simply
  // repeated.
  for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd_);
  fd_ = -1;
  waitpid(pid_, nullptr, 0);
  std::istringstream lines(text);
  std::string rendering;
  if (!std::getline(lines, rendering) || !std::getline(lines, info.renderer) || !std::getline(lines, info.how) ||
      !std::getline(lines, info.driver)) {
    // Drops fields already filled from a truncated answer.
    info = {};
    info.how = "the probe ended without an answer";
    return info;
  }
  info.rendering = rendering == "hardware"   ? Rendering::Hardware
                   : rendering == "software" ? Rendering::Software
                                             : Rendering::Unknown;
  return info;
}

}  // namespace batch

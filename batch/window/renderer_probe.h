// What renders, asked by a child process on a connection of its own: the GL
// driver the probe loads (tens of MiB, worker threads) then never enters
// the runner, and the probe overlaps the window's start.
#pragma once

#include <sys/types.h>

#include "environment.h"

namespace batch {

class RendererProbe {
 public:
  // Starts the probe on the display named `display_name`.
  explicit RendererProbe(const char* display_name);
  // Waits for the probe's answer; what went wrong in its `how` when there is none.
  RendererInfo Result();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace batch

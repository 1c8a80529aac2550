// What the display and the shown window say about where the tests run: the
// one place of the runner that asks the platform for them.
#pragma once

#include "display.h"
#include "machine.h"

namespace batch {

// The display's fields of `machine`: the connection's name, the server, the
// screen, what renders (the probe's answer), the window and compositing
// managers, and the face the window draws its counters in.
void AddDisplayFacts(MachineInfo& machine, ui::TRendererProbe& renderer);

// When the display gave the window's buffers back (Wayland), as the runs
// so far saw it; nothing where it lends none.
void AddBufferReleases(MachineInfo& machine);

// The machine's facts and the display's.
MachineInfo Machine(ui::TRendererProbe& renderer);

}  // namespace batch

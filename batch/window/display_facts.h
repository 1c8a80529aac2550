// What the X server and the shown window say about the display: the one
// place of the runner, besides the watch and the probes, that asks them.
#pragma once

#include "machine.h"
#include "renderer_probe.h"

namespace batch {

// The display's fields of `machine`: the connection's name, the X server,
// the screen, what renders (the probe's answer), the window and compositing
// managers, and the face the window draws its counters in.
void AddDisplayFacts(MachineInfo& machine, Display* display, RendererProbe& renderer);

// The machine's facts and the display's.
MachineInfo Machine(Display* display, RendererProbe& renderer);

// Whether a compositing manager runs on the window's screen.
bool CompositorRuns(Display* display);

}  // namespace batch

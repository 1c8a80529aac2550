// Runs of the window's tests, clicked in the shown window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "round_loop.h"

namespace batch {

// One click of test `test` (an index into kTests) with `cycles` in its edit.
// Throws what the handler raises, and std::runtime_error when the label
// shows no time.
RunReading RunOnce(size_t test, int32_t cycles);

// With --min-time: the count that makes one run last at least `ms`, found by
// growing it from `start` (or 100) by what each trial run took.
int32_t CountForTime(size_t test, int32_t start, int ms);

}  // namespace batch

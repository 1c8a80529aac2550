// The batch runner's old path to the backend's window-manager reader (see
// internals.h beside this file).
#pragma once

#include "../x_window_manager.h"

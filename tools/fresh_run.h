// A run of the player on a freshly powered-on emulated PC.
#pragma once

#include "emulated_pc/emulated_pc.h"

// Puts the player's process-wide storage (performance state, delay
// calibration, tune buffers) back to what a new process starts with, and
// powers the emulated PC on with `settings`.
void start_fresh_run(const pc_settings& settings = pc_settings{});

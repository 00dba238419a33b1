// Settings of the POSIX console layer that the Linux programs choose.
#pragma once

// Sends what the front end writes to standard output to standard error
// instead (trilvox-render, when its speaker log goes to standard output).
void route_standard_output_to_error(bool on);

// Settings of the POSIX console layer that the Linux programs choose.
#pragma once

#include <cstddef>

#include "front/console.h"

// Sends what the front end writes to standard output to standard error
// instead (trilvox-render, when its speaker log goes to standard output).
void route_standard_output_to_error(bool on);

// Before main, the layer makes the standard streams safe to use: a standard
// descriptor that is closed is held by /dev/null opened the wrong way round
// (so it still fails, and no file the program opens takes its number), and
// SIGPIPE is ignored (a reader that goes away is a failed write, EPIPE).
//
// A write to standard output that fails ends the run through std::exit (exit
// handlers run), also when it fails only as the run ends: a broken pipe
// quietly with this status, the 128 + SIGPIPE a shell shows for a program that
// a broken pipe ended...
constexpr int broken_pipe_status = 141;
// ...and any other failure (closed, disk full, I/O error) with this status,
// after one line on standard error. A failing standard error is ignored.
constexpr int failed_output_status = 4;

// Ends the run for a standard output that cannot be written, as above; `error`
// is the errno of the failed write (0: unknown). For other writers of standard
// output, such as trilvox-render's speaker log.
[[noreturn]] void end_run_for_failed_output(int error);

// Takes every formatted write of the front end, already formatted (`text` of
// `length` bytes, not NUL-terminated), instead of the streams; nullptr writes
// to the streams again. For tests and fuzzers that check the console call by
// call.
using console_watcher = void (*)(text_stream stream, const char* text, size_t length);
void watch_console(console_watcher watcher);

// Called each time the front end is about to wait for a console line, before
// anything is read; nullptr for none. The live player lets its sound die away
// there, since emulated time stands still while the program waits.
using console_wait_hook = void (*)();
void on_console_wait(console_wait_hook hook);

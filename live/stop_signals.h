// Ctrl-C (SIGINT), SIGTERM and SIGHUP: the handlers only note the signal. The
// program looks at stop_signal() where it can stop cleanly (the sound output
// does at every buffer) and ends with status 128 + the signal number.
#pragma once

#include "emulated_pc/emulated_pc.h"

// Installs the three handlers, without SA_RESTART: a read waiting for console
// input returns at once, ending the input.
void install_stop_signals();

// The signal that asked the program to stop, or 0.
int stop_signal();

// std::exit(128 + stop_signal()); atexit handlers silence the sound.
[[noreturn]] void exit_for_stop_signal();

// A speaker_listener that ends the run for a stop signal as the emulated time
// passes (for playing without a sound card, and for rendering).
class stop_watch : public speaker_listener {
public:
    void speaker_changed(const speaker_event&) override { check(); }
    void time_reached(emulated_time) override { check(); }

private:
    static void check()
    {
        if (stop_signal() != 0) exit_for_stop_signal();
    }
};

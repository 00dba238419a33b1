/*
 * Records the latest stop signal in a flag that normal code polls, so the exit itself runs outside
 * the handler.
 */
#include "live/stop_signals.h"

#include <csignal>
#include <initializer_list>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t caught = 0;

void note_signal(int signal) { caught = signal; }

}  // namespace

void install_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int stop_signal() { return caught; }

// SIGINT, number 2, gives status 130.
void exit_for_stop_signal() { std::exit(128 + caught); }

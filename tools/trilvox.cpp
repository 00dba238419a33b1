// trilvox [tunefile]: the player, on the emulated PC, in real time, heard
// through the sound card. Without one it plays on silently in real time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/speaker_synth.h"
#include "front/front.h"
#include "live/realtime_pacer.h"
#include "live/sound_card.h"
#include "live/stop_signals.h"
#include "posix/console.h"
#include "tools/fresh_run.h"

namespace {

// Samples handed to the sound card at a time: 5 ms.
constexpr uint32_t chunk_ms = 5;

speaker_synth* live_synth = nullptr;

// At the prompt emulated time stands still: the sound dies away meanwhile.
void settle_sound() { live_synth->settle(); }

// The sound card went away in the middle of the run: said once, on a line of
// its own (the captions before it end without a newline), and the run goes on
// silently in real time (the card paces itself to the wall clock).
void tell_device_lost(const char* reason) { std::fprintf(stderr, "\nwarning: audio output lost: %s\n", reason); }

}  // namespace

int main(int argc, char* argv[])
{
    install_stop_signals();
    start_fresh_run();
    static sound_card card;
    card.on_device_lost(tell_device_lost);
    std::string error;
    if (card.open(default_sample_rate, error)) {
        static speaker_synth synth(card, default_sample_rate, default_sample_rate * chunk_ms / 1000);
        add_speaker_listener(&synth);
        live_synth = &synth;
        on_console_wait(settle_sound);
        int status = run_player(argc, argv);
        if (stop_signal() != 0) {
            card.silence();
            exit_for_stop_signal();
        }
        synth.finish(pc_now());
        card.drain();
        std::exit(status);
    }
    std::fprintf(stderr, "warning: no audio output: %s\n", error.c_str());
    static realtime_pacer pacer;
    static stop_watch watch;
    add_speaker_listener(&pacer);
    add_speaker_listener(&watch);
    int status = run_player(argc, argv);
    if (stop_signal() != 0) exit_for_stop_signal();
    std::exit(status);
}

// Live sound through SDL2's audio output (the driver SDL picks, or the one
// SDL_AUDIODRIVER names): a sample_sink whose writes pace the emulated clock
// to what the sound card has played.
//
// Samples go to the device exactly as given (16-bit mono at the synthesizer's
// rate, converted by convert_to_pcm16), in order, with nothing changed. The
// device plays silence only where no sample is waiting: before the first one,
// while the program waits for input, and after the last (at least one device
// buffer of it: drain). A write returns once at most 28 ms of samples are
// queued beyond the device's buffer (10 ms), so the emulated clock runs about
// 20-50 ms (35 on average) ahead of what is heard; it blocks on SDL's
// callback, never spinning. Every wake-up (one per device buffer) looks at
// stop_signal(): on a signal the output is silenced and the program exits.
#pragma once

#include <cstdint>
#include <string>

#include "audio/sample_sink.h"

class sound_card : public sample_sink {
public:
    // Opens and starts the default output device, mono at `rate` Hz. False with
    // `error` set to SDL's reason when there is no output. Registers (once)
    // an atexit handler that silences and closes the device.
    bool open(uint32_t rate, std::string& error);

    void write_samples(const float* samples, size_t count) override;
    bool takes_pcm16() const override { return true; }
    void write_pcm16(const int16_t* samples, size_t count) override;

    // Waits until every sample written has been played (the device's own
    // buffer included).
    void drain();

    // Stops the sound at once: nothing queued is played any more.
    void silence();

    // Samples the device has taken from the queue so far.
    uint64_t samples_played() const;
};

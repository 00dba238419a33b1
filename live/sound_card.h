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
//
// A device that goes away while playing (SDL reports it stopped: a disk
// driver's write failed, a USB card was pulled) or stops calling back for 2 s
// is lost: the lost-device handler is told once, and from then on the samples
// are dropped but their time still passes, the writes paced to the wall clock
// with the same lead, so the program plays on silently in real time (after a
// stall the 2 s of waiting are not made up). A lost device is never waited for
// again, at the end of the run neither.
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

    // Called once, from a write or drain, when the device is lost, with the
    // reason ("the device was disconnected", "the device stopped playing").
    void on_device_lost(void (*tell)(const char* reason));

    void write_samples(const float* samples, size_t count) override;
    bool takes_pcm16() const override { return true; }
    void write_pcm16(const int16_t* samples, size_t count) override;

    // Waits until every sample written has been played (the device's own
    // buffer included); once the device is lost, until their time has passed.
    void drain();

    // Stops the sound at once: nothing queued is played any more; the device
    // gets a buffer of silence (10 ms) before it is paused.
    void silence();

    // Samples the device has taken from the queue so far.
    uint64_t samples_played() const;
};

// The speaker as the sound card hears it: a speaker_listener that turns the
// speaker timeline into samples at any rate.
//
// It models counter 2 of the 8254 and the two speaker bits of port 61h. A mode
// byte sets the counter's output high and stops it; loading the count starts
// the wave there, high first; in mode 3 the wave is a square of `period` timer
// clocks, its high half one clock longer for an odd divisor (mode 2: high for
// period-1, low for one clock; other modes leave the output high). The gate
// bit lets the counter run (a rising gate restarts the wave, a falling one
// stops it with the output high) and the data bit passes the output to the
// speaker, so it sounds only while both are set. The speaker's input (0 or 1)
// becomes band-limited steps at the exact fractional time of every edge, then
// passes a DC-blocking high-pass (20 Hz), scaled so that it cannot clip.
//
// A wave whose fundamental is above 0.6 x the sample rate, which the low-pass
// removes entirely, is rendered by its mean level instead of its edges, with
// its exact area kept: only its switching on and off is heard.
//
// The catch-up rule: on every event or time_reached the synthesizer first
// brings its edges up to that time, then acts. A sample is final once the
// emulated clock is 42 samples past it (the steps reach 38 samples back);
// final samples go to the sink in chunks of `chunk`. Sample 0 is at
// calibration_end_time() (or the first speaker event, if that comes earlier);
// sample n is at time 0 + n / rate. The samples are the same however the
// events, passings of time and chunks fall: only the timeline counts.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/sample_sink.h"
#include "emulated_pc/emulated_pc.h"

constexpr uint32_t default_sample_rate = 48000;
constexpr uint32_t min_sample_rate = 8000;
constexpr uint32_t max_sample_rate = 192000;

class speaker_synth : public speaker_listener {
public:
    // `rate` in Hz (min_sample_rate..max_sample_rate); the sink gets chunks of
    // `chunk` samples (the last one shorter). The sink stays the caller's.
    speaker_synth(sample_sink& sink, uint32_t rate = default_sample_rate, size_t chunk = 4096);

    void speaker_changed(const speaker_event& event) override;
    void time_reached(emulated_time now) override;

    // Ends the audio at `end` (the end of the run): every sample before it is
    // written (ceil((end - time 0) x rate) of them), none after. Nothing is
    // written if time 0 was never reached.
    void finish(emulated_time end);

    // For a pause outside emulated time (the program waiting for input): writes
    // the samples up to the clock and then as many more as the sound needs to
    // die away (speaker off: the tails of the last edges and the high-pass),
    // and lets the audio go on from there. Files never pause.
    void settle();

    uint32_t rate() const { return rate_; }
    // Samples written to the sink so far.
    uint64_t samples_written() const { return written_; }
    // The sample at emulated time `t` (rounded down); t must be at least time 0.
    uint64_t sample_at(emulated_time t) const;

    // The high-pass is computed as this many interleaved chains.
    static constexpr unsigned highpass_chains = 8;

private:
    bool begin(emulated_time at, bool event);
    uint64_t index_at(emulated_time t) const;
    void catch_up(emulated_time t);
    void emit_edges(emulated_time until);
    void set_level(emulated_time t, double level);
    void render(uint64_t end);
    void render_span(uint64_t from, uint64_t to, float* out, int16_t* pcm);
    void deliver();
    void end_fast_wave(emulated_time t);
    void start_fast_wave(emulated_time t);
    bool out_high(emulated_time t) const;
    double out_area(emulated_time from, emulated_time to) const;
    bool fast(uint32_t period) const;
    bool high_pass_settled() const;
    bool waving() const { return running_ && data_ && high_ < period_; }

    sample_sink& sink_;
    uint32_t rate_;
    size_t chunk_;

    // Counter 2 and port 61h.
    bool gate_ = false;         // port 61h bit 0: counter 2 may count
    bool data_ = false;         // port 61h bit 1: its output reaches the speaker
    bool loaded_ = false;       // a count was loaded since the last mode byte
    bool running_ = false;      // the wave runs (loaded, gate high)
    timer_mode mode_ = timer_mode::square_wave;
    uint32_t period_ = 65536;   // timer clocks of the wave
    uint32_t high_ = 32768;     // timer clocks of its high part
    emulated_time wave_start_ = 0;  // start of the wave's current cycle count
    emulated_time next_cycle_ = no_time;  // the cycle emit_edges goes on from, if known

    // The rendered speaker input.
    emulated_time origin_ = no_time;  // time 0 of the audio
    uint64_t offset_ = 0;             // samples added to the clock's: lead-in and pauses
    emulated_time emitted_ = 0;       // edges before this time are in the buffer
    double level_ = 0;                // the input level the steps have reached
    bool fast_wave_ = false;          // the wave is rendered by its mean level
    emulated_time fast_from_ = 0;     // since when

    // Delta buffer and output.
    std::vector<double> deltas_;      // differences of the band-limited input, from 8 before base_
    uint64_t base_ = 0;               // sample of deltas_[0]
    uint64_t pending_end_ = 0;        // no difference at or after this sample
    uint64_t done_ = 0;               // samples rendered so far
    double y_[highpass_chains] = {};  // high-pass output of the last eight samples, by sample & 7
    double powers_[highpass_chains + 1] = {};  // the high-pass's pole to the powers 0..8
    double gain_ = 0;
    std::vector<float> out_;          // rendered, not yet delivered
    std::vector<int16_t> pcm_;        // the same as 16-bit samples, for a sink that takes them
    size_t fill_ = 0;                 // samples in out_ (or pcm_)
    uint64_t written_ = 0;
};

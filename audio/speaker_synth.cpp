// The speaker synthesizer: counter 2, the speaker bits, band-limited steps and
// the high-pass, rendered in step with the emulated clock.
#include "audio/speaker_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/band_limited_step.h"
#include "sound/pc_io.h"

namespace {

constexpr double highpass_hz = 20;  // the speaker's DC-blocking high-pass
constexpr double pi = 3.14159265358979323846;
// The high-pass output counts as silent below this (about -180 dB), checked at
// every 64th sample so that the result does not depend on how the rendering
// is cut into calls.
constexpr double settled = 1e-9;
constexpr uint64_t settle_block = 64;
// Edges up to this many samples back still land: room for the pulse that ends
// a fast wave (at most one wave period, under two samples) and rounding.
constexpr uint64_t edge_slack = 4;
constexpr size_t delta_capacity = 32768;
// deltas_ keeps the differences of this many samples before done_: the
// high-pass looks back on them.
constexpr size_t delta_lookback = 8;
constexpr uint64_t catch_up_samples = 4096;  // the most one step of catching up renders
// A wave this far above the sample rate is removed entirely by the low-pass.
constexpr uint32_t fast_num = 3, fast_den = 5;  // 0.6 x the rate
constexpr uint64_t max_settle_seconds = 2;
// Internal sample numbers run this far ahead of the audio's, so that the steps
// of edges right at time 0 find room for their first half (which is dropped).
constexpr uint64_t lead_in = step_center + edge_slack;

}  // namespace

TRILVOX_VECTOR_CLONES
void convert_to_pcm16(const float* in, int16_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) out[i] = to_pcm16(in[i]);
}

speaker_synth::speaker_synth(sample_sink& sink, uint32_t rate, size_t chunk)
    : sink_(sink), rate_(std::clamp(rate, min_sample_rate, max_sample_rate)),
      chunk_(chunk == 0 ? 1 : chunk), deltas_(delta_capacity, 0.0), out_(chunk_),
      pcm_(sink.takes_pcm16() ? chunk_ : 0)
{
    powers_[0] = 1;
    powers_[1] = std::exp(-2 * pi * highpass_hz / rate_);  // the high-pass's pole
    for (int k = 2; k <= static_cast<int>(highpass_chains); ++k) powers_[k] = powers_[k - 1] * powers_[1];
    gain_ = (1 - 1e-6) / band_limited_peak();
}

uint64_t speaker_synth::index_at(emulated_time t) const
{
    uint64_t e = t - origin_;
    return e / time_units_per_second * rate_ + offset_ + e % time_units_per_second * rate_ / time_units_per_second;
}

uint64_t speaker_synth::sample_at(emulated_time t) const { return index_at(t) - lead_in; }

bool speaker_synth::begin(emulated_time at, bool event)
{
    if (origin_ != no_time) return true;
    emulated_time end = calibration_end_time();
    if (end == no_time || end > at) {
        if (!event) return false;
        end = at;  // sound before the calibration's end: the audio starts with it
    }
    origin_ = end;
    offset_ = lead_in;
    emitted_ = end;
    level_ = data_ && out_high(end) ? 1 : 0;  // the input at rest when the audio starts
    if (waving() && fast(period_)) {
        fast_wave_ = true;
        fast_from_ = end;
        level_ = static_cast<double>(high_) / period_;
    }
    return true;
}

bool speaker_synth::fast(uint32_t period) const
{
    return uint64_t{timer_input_hz} * fast_den > uint64_t{fast_num} * rate_ * period;
}

bool speaker_synth::out_high(emulated_time t) const
{
    if (!running_ || high_ >= period_) return true;
    return (t - wave_start_) % (uint64_t{period_} * time_units_per_timer_clock) <
           uint64_t{high_} * time_units_per_timer_clock;
}

double speaker_synth::out_area(emulated_time from, emulated_time to) const
{
    uint64_t p = uint64_t{period_} * time_units_per_timer_clock;
    uint64_t h = uint64_t{high_} * time_units_per_timer_clock;
    auto area = [&](emulated_time t) {
        uint64_t e = t - wave_start_;
        return static_cast<double>(e / p) * static_cast<double>(h) +
               static_cast<double>(std::min(e % p, h));
    };
    return area(to) - area(from);
}

void speaker_synth::set_level(emulated_time t, double level)
{
    double amplitude = level - level_;
    level_ = level;
    if (amplitude == 0) return;
    // Sample and fraction of t: (t - origin) * rate / units, without overflow.
    uint64_t e = t - origin_;
    uint64_t part = e % time_units_per_second * rate_;
    uint64_t i = e / time_units_per_second * rate_ + offset_ + part / time_units_per_second;
    double phase = static_cast<double>(part % time_units_per_second) /
                   static_cast<double>(time_units_per_second);
    uint64_t first = i - step_center;  // i >= step_center + done_ by the catch-up rule
    add_band_limited_step(&deltas_[first - base_ + delta_lookback], phase, amplitude);
    pending_end_ = std::max(pending_end_, first + step_taps);
}

void speaker_synth::emit_edges(emulated_time until)
{
    if (waving() && !fast_wave_) {
        uint64_t p = uint64_t{period_} * time_units_per_timer_clock;
        uint64_t h = uint64_t{high_} * time_units_per_timer_clock;
        emulated_time t = emitted_;
        emulated_time cycle = next_cycle_ != no_time ? next_cycle_ : wave_start_ + (t - wave_start_) / p * p;
        for (;;) {
            if (cycle >= t) {
                if (cycle >= until) break;
                set_level(cycle, 1);
            }
            emulated_time fall = cycle + h;
            if (fall >= t) {
                if (fall >= until) break;
                set_level(fall, 0);
            }
            cycle += p;
        }
        next_cycle_ = cycle;  // where the next call goes on
    }
    emitted_ = until;
}

void speaker_synth::catch_up(emulated_time t)
{
    emulated_time step = catch_up_samples * time_units_per_second / rate_;
    while (emitted_ < t) {
        emulated_time until = t - emitted_ > step ? emitted_ + step : t;
        emit_edges(until);
        // Render once a chunk's worth is final (or the buffer needs the room).
        uint64_t final_end = index_at(until);
        if (final_end >= done_ + std::min<uint64_t>(chunk_, catch_up_samples) + step_center + edge_slack)
            render(final_end - step_center - edge_slack);
    }
}

void speaker_synth::end_fast_wave(emulated_time t)
{
    // The mean level stood for the wave; a pulse just before its end restores
    // the area the wave had over its last part cycle.
    fast_wave_ = false;
    double mean = static_cast<double>(high_) / period_;
    double excess = out_area(fast_from_, t) - mean * static_cast<double>(t - fast_from_);
    if (excess > 0)
        set_level(t - static_cast<emulated_time>(std::llround(excess / (1 - mean))), 1);
    else if (excess < 0)
        set_level(t - static_cast<emulated_time>(std::llround(-excess / mean)), 0);
}

void speaker_synth::start_fast_wave(emulated_time t)
{
    fast_wave_ = true;
    fast_from_ = t;
    set_level(t, static_cast<double>(high_) / period_);
}

void speaker_synth::speaker_changed(const speaker_event& event)
{
    emulated_time t = event.time;
    begin(t, true);
    catch_up(t);
    next_cycle_ = no_time;  // the wave may change
    bool gate = (event.control & speaker_gate_bit) != 0;
    bool data = (event.control & speaker_data_bit) != 0;
    if (event.kind == speaker_event::control_port && gate == gate_ && data == data_) return;
    if (fast_wave_) end_fast_wave(t);

    switch (event.kind) {
    case speaker_event::control_port:
        if (gate && !gate_ && loaded_) {
            running_ = true;  // a rising gate restarts the wave, high first
            wave_start_ = t;
        }
        if (!gate) running_ = false;  // a falling gate stops it with the output high
        gate_ = gate;
        data_ = data;
        break;
    case speaker_event::counter2_mode:
        mode_ = event.mode;
        loaded_ = false;
        running_ = false;
        break;
    case speaker_event::counter2_count:
        mode_ = event.mode;
        period_ = event.period;
        high_ = mode_ == timer_mode::square_wave   ? (period_ + 1) / 2
                : mode_ == timer_mode::rate_generator && period_ > 1 ? period_ - 1
                                                                     : period_;
        loaded_ = true;
        if (gate_) {
            running_ = true;
            wave_start_ = t;
        }
        break;
    }

    if (waving() && fast(period_))
        start_fast_wave(t);
    else
        set_level(t, data_ && out_high(t) ? 1 : 0);
}

void speaker_synth::time_reached(emulated_time now)
{
    if (begin(now, false)) catch_up(now);
}

// The high-pass y[n] = r y[n-1] + d[n] over one block of at most settle_block
// samples, computed as eight interleaved chains so that it vectorizes:
// y[n] = r^8 y[n-8] + z[n], z[n] = d[n] + r d[n-1] + ... + r^7 d[n-7], with z in
// three steps (u = d + r d', v = u + r^2 u'', z = v + r^4 v''''). Every sample
// takes the same operations however the rendering is cut. d[-7..len-1] are the
// differences, `past` y[-8..-1]; `y` receives y[0..len-1] after 8 slots of past.
constexpr unsigned highpass_chains = speaker_synth::highpass_chains;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // u and v are filled as far as they are read
#endif
TRILVOX_VECTOR_CLONES
static void highpass_block(const double* d, size_t len, const double* past, const double* powers,
                           double g, double* y, float* out, int16_t* pcm)
{
    const double r = powers[1], r2 = powers[2], r4 = powers[4], r8 = powers[8];
    double u[settle_block + 6], v[settle_block + 4];  // u[i] is u at sample i-6, v[i] at i-4
    for (size_t i = 0; i < len + 6; ++i) u[i] = d[i - 6] + r * d[i - 7];
    for (size_t i = 0; i < len + 4; ++i) v[i] = u[i + 2] + r2 * u[i];
    for (size_t i = 0; i < highpass_chains; ++i) y[i] = past[i];
    for (size_t i = 0; i < len; ++i) y[i + highpass_chains] = r8 * y[i] + (v[i + 4] + r4 * v[i]);
    if (pcm != nullptr)
        for (size_t i = 0; i < len; ++i) pcm[i] = to_pcm16(static_cast<float>(y[i + highpass_chains] * g));
    else
        for (size_t i = 0; i < len; ++i) out[i] = static_cast<float>(y[i + highpass_chains] * g);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool speaker_synth::high_pass_settled() const
{
    for (double y : y_)
        if (y != 0) return false;
    return true;
}

void speaker_synth::render_span(uint64_t from, uint64_t to, float* out, int16_t* pcm)
{
    constexpr unsigned mask = highpass_chains - 1;
    uint64_t n = from;
    while (n < to) {
        if (n % settle_block == 0 && std::all_of(y_, y_ + highpass_chains,
                                                 [](double y) { return std::fabs(y) < settled; }))
            std::fill(y_, y_ + highpass_chains, 0.0);
        const double* delta = &deltas_[n - base_ + delta_lookback];
        if (n >= pending_end_ && high_pass_settled() &&
            std::all_of(delta - delta_lookback, delta, [](double d) { return d == 0; })) {
            if (pcm != nullptr)  // silence stays silence
                std::memset(pcm + (n - from), 0, (to - n) * sizeof(int16_t));
            else
                std::memset(out + (n - from), 0, (to - n) * sizeof(float));
            return;
        }
        size_t len = static_cast<size_t>(std::min(to, (n / settle_block + 1) * settle_block) - n);
        double past[highpass_chains], y[settle_block + highpass_chains];
        for (unsigned k = 0; k < highpass_chains; ++k) past[k] = y_[(n + k) & mask];  // y[n-8..n-1]
        highpass_block(delta, len, past, powers_, gain_, y, out + (n - from),
                       pcm != nullptr ? pcm + (n - from) : nullptr);
        for (unsigned k = 0; k < highpass_chains; ++k) y_[(n + len - highpass_chains + k) & mask] = y[len + k];
        n += len;
    }
}

void speaker_synth::render(uint64_t end)
{
    while (done_ < end && done_ < lead_in) {  // before time 0: rendered, not kept
        float scratch[lead_in];
        uint64_t to = std::min(end, lead_in);
        render_span(done_, to, scratch, nullptr);
        done_ = to;
    }
    while (done_ < end) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(end - done_, chunk_ - fill_));
        render_span(done_, done_ + n, &out_[fill_], pcm_.empty() ? nullptr : &pcm_[fill_]);
        done_ += n;
        fill_ += n;
        if (fill_ == chunk_) deliver();
    }
    if (done_ - base_ > delta_capacity / 2) {
        // The buffer moves down to the last samples the high-pass looks back on.
        size_t from = static_cast<size_t>(done_ - base_);
        size_t used = static_cast<size_t>(std::max(pending_end_, done_) - base_) + delta_lookback;
        std::memmove(deltas_.data(), &deltas_[from], (used - from) * sizeof(double));
        std::fill(deltas_.begin() + static_cast<long>(used - from), deltas_.begin() + static_cast<long>(used), 0.0);
        base_ = done_;
    }
}

void speaker_synth::deliver()
{
    if (fill_ == 0) return;
    if (pcm_.empty())
        sink_.write_samples(out_.data(), fill_);
    else
        sink_.write_pcm16(pcm_.data(), fill_);
    written_ += fill_;
    fill_ = 0;
}

void speaker_synth::finish(emulated_time end)
{
    if (origin_ == no_time) {
        emulated_time start = calibration_end_time();
        if (start == no_time) return;  // nothing was ever played
        begin(start, false);
    }
    if (end < emitted_) end = emitted_;
    catch_up(end);
    // Every sample before `end`: up to and including the one at end, unless
    // end falls right on it.
    uint64_t e = end - origin_;
    uint64_t total = index_at(end) + (e % time_units_per_second * rate_ % time_units_per_second != 0);
    render(total);
    deliver();
}

void speaker_synth::settle()
{
    if (origin_ == no_time || waving()) return;
    uint64_t clock = index_at(emitted_);
    if (clock > done_) render(clock);
    uint64_t limit = done_ + max_settle_seconds * rate_;
    while (done_ < limit && !(done_ >= pending_end_ && high_pass_settled())) {
        render((done_ / settle_block + 1) * settle_block);
    }
    deliver();
    // Emulated time stood still meanwhile: the clock's sample moves on with the audio.
    if (done_ > clock) offset_ += done_ - clock;
}

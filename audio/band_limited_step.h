// The band-limited step: one edge of the speaker's input as the sound card
// hears it after the anti-aliasing low-pass, for any fractional position of
// the edge between two samples.
//
// The low-pass is the cascade of two Kaiser-windowed sincs (64 samples at
// 0.45 x the sample rate, then 12 samples at 0.75 x): flat to 0.40 x the
// rate, below -100 dB from half the rate on, and falling much deeper above
// the rate, so that a note just under half the rate keeps its harmonics' aliases
// far below itself. The step is tabulated at step_phases positions per sample
// and interpolated cubically in between. Everything is in units of the output
// sample rate, so one table serves every rate.
#pragma once

// The synthesizer's inner loops, built once more for processors with AVX2 and
// FMA and chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TRILVOX_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TRILVOX_VECTOR_CLONES
#endif

// Differences one edge adds to the delta buffer, and where its edge lies: a
// step in sample i (at i + phase) touches samples i - step_center ..
// i - step_center + step_taps - 1.
constexpr int step_taps = 80;
constexpr int step_center = 38;
constexpr int step_phases = 128;

// Adds a step of `amplitude` at i + `phase` (0 <= phase < 1) to `deltas`,
// which points at sample i - step_center. The differences add up to
// `amplitude` exactly enough that a running sum settles on it.
void add_band_limited_step(double* deltas, double phase, double amplitude);

// The largest magnitude the low-passed, DC-blocked signal of a speaker input
// between 0 and 1 can reach: the kernel's L1 norm (about 2). Dividing by it
// makes clipping impossible.
double band_limited_peak();

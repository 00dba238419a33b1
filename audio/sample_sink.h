// Where rendered audio goes: a sound file, the sound card, a test's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

class sample_sink {
public:
    virtual ~sample_sink() = default;
    // The next `count` mono samples, in -1..1 (the renderer never exceeds it).
    virtual void write_samples(const float* samples, size_t count) = 0;
};

// -1..1 to 16-bit PCM: times 32767, rounded to nearest, clamped. Files and the
// sound card both use this one conversion, so that they hold the same samples.
void convert_to_pcm16(const float* in, int16_t* out, size_t count);

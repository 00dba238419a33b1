// Where rendered audio goes: a sound file, the sound card, a test's buffer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

class sample_sink {
public:
    virtual ~sample_sink() = default;
    // The next `count` mono samples, in -1..1 (the renderer never exceeds it).
    virtual void write_samples(const float* samples, size_t count) = 0;
    // A sink that takes 16-bit samples gets them through write_pcm16 instead,
    // converted as convert_to_pcm16 does, without the float pass.
    virtual bool takes_pcm16() const { return false; }
    virtual void write_pcm16(const int16_t* samples, size_t count) { (void)samples, (void)count; }
};

// -1..1 to 16-bit PCM: times 32767, rounded to nearest, clamped. Files and the
// sound card both use this one conversion, so that they hold the same samples.
void convert_to_pcm16(const float* in, int16_t* out, size_t count);

inline int16_t to_pcm16(float sample)
{
    float v = sample * 32767.0f;
    v = std::min(v, 32767.0f);
    v = std::max(v, -32767.0f);
    return static_cast<int16_t>(static_cast<int32_t>(v + std::copysign(0.5f, v)));  // half away from 0
}

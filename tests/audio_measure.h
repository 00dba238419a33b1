// Measuring rendered sound in the tests: in-process renders of tune strings,
// sound files read back through libsndfile, and a scratch directory.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The sound of tune strings played in this process on a fresh PC, at `rate`.
std::vector<float> render_tunes(std::initializer_list<const char*> tunes, uint32_t rate = 48000);

// The sounding rows of the speaker log of the same tunes: start and end in ms.
struct sounding_row {
    double start_ms, end_ms;
    uint32_t divisor;
};
std::vector<sounding_row> sounding_rows(std::initializer_list<const char*> tunes);

// Fundamental of a steady stretch [from, to) (in samples), by its rising zero
// crossings, interpolated between samples.
double measured_frequency(const std::vector<float>& s, uint32_t rate, size_t from, size_t to);

// RMS level of [from, to) in dB of full scale (a full-scale square wave is 0).
double level_db(const std::vector<float>& s, size_t from, size_t to);

// Where the signal first crosses `threshold` upwards after `from` (or downwards,
// for a negative threshold), interpolated: a fractional sample number, or -1.
double crossing(const std::vector<float>& s, size_t from, size_t to, float threshold);

struct sound_file {
    SF_INFO info{};
    std::vector<float> samples;  // -1..1
    std::vector<int16_t> pcm;    // as 16-bit samples
    bool opened = false;
};
sound_file read_sound_file(const std::string& path);

// Writes `text` to `path` as it stands; returns the path.
std::string write_file(const std::string& path, const std::string& text);
// The whole file, or "" if it cannot be read.
std::string read_file(const std::string& path);
// A raw capture of signed 16-bit little-endian samples (SDL's disk driver).
std::vector<int16_t> read_raw(const std::string& path);

// A fresh scratch directory, removed on destruction.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> entries() const;
};

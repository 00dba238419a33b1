/*
 * Renders, reads and measures sound for the tests. A render plays its tunes on the emulated PC
 * with a speaker_synth listening, and collects the samples in a capture; that PC is shared by the
 * whole process, so renders must follow one another. The measuring functions only read the samples
 * in [from, to) and keep no state.
 */
#include "audio_measure.h"

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "audio/speaker_synth.h"
#include "music/play_state.h"
#include "speaker_transcript.h"
#include "tools/fresh_run.h"

namespace {

// Appends, because the samples arrive in chunks.
struct capture : sample_sink {
    std::vector<float> samples;
    void write_samples(const float* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
};

}  // namespace

std::vector<float> render_tunes(std::initializer_list<const char*> tunes, uint32_t rate)
{
    capture sink;
    start_fresh_run();
    {
        speaker_synth synth(sink, rate, 1000);
        add_speaker_listener(&synth);
        for (const char* tune : tunes) play_tune(tune);
        synth.finish(pc_now());
        // Must stay inside the block, while the listener given to the PC still exists.
        reset_pc();  // the synthesizer goes out of scope
    }
    return sink.samples;
}

std::vector<sounding_row> sounding_rows(std::initializer_list<const char*> tunes)
{
    std::istringstream rows(speaker_transcript(tunes));
    std::vector<sounding_row> out;
    double start, end, hz;
    uint32_t divisor;
    // Reading stops at the first text that isn't a number; rows with divisor 0 are silence and are
    // skipped.
    while (rows >> start >> end >> divisor >> hz)
        if (divisor != 0) out.push_back({start, end, divisor});
    return out;
}

double measured_frequency(const std::vector<float>& s, uint32_t rate, size_t from, size_t to)
{
    double first = -1, last = -1;
    int count = 0;
    for (size_t n = from + 1; n < to && n < s.size(); ++n) {
        if (s[n - 1] < 0 && s[n] >= 0) {
            // Places the crossing on a straight line between two samples: from -0.25 to 0.75 it
            // lies 0.25 after the first.
            double t = static_cast<double>(n - 1) + s[n - 1] / (s[n - 1] - s[n]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0;
    // Eleven crossings enclose ten periods: over 1000 samples at 48000 Hz that gives 480 Hz.
    return (count - 1) * static_cast<double>(rate) / (last - first);
}

// The range must not be empty or pass the end of s, as neither is checked here.
double level_db(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0;
    for (size_t n = from; n < to; ++n) sum += static_cast<double>(s[n]) * s[n];
    double rms = std::sqrt(sum / static_cast<double>(to - from));
    // The tiny addend keeps the logarithm finite: pure silence gives -600 dB.
    return 20 * std::log10(rms + 1e-30);
}

double crossing(const std::vector<float>& s, size_t from, size_t to, float threshold)
{
    for (size_t n = from + 1; n < to && n < s.size(); ++n) {
        // A threshold of exactly 0 counts as downwards.
        bool crossed = threshold > 0 ? s[n - 1] < threshold && s[n] >= threshold
                                     : s[n - 1] > threshold && s[n] <= threshold;
        if (crossed) return static_cast<double>(n - 1) + (threshold - s[n - 1]) / (s[n] - s[n - 1]);
    }
    return -1;
}

sound_file read_sound_file(const std::string& path)
{
    sound_file f;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &f.info);
    if (file == nullptr) return f;
    f.opened = true;
    // One value is kept per frame, so the file must be mono.
    f.samples.resize(static_cast<size_t>(f.info.frames));
    sf_readf_float(file, f.samples.data(), f.info.frames);
    // Back to the start, to read the same frames again as 16-bit values.
    sf_seek(file, 0, SEEK_SET);
    f.pcm.resize(static_cast<size_t>(f.info.frames));
    sf_readf_short(file, f.pcm.data(), f.info.frames);
    sf_close(file);
    return f;
}

std::string write_file(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> read_raw(const std::string& path)
{
    std::string b = read_file(path);
    std::vector<int16_t> s(b.size() / 2);
    // Without the unsigned casts a low byte of 0x80 would extend its sign over the high byte; 80
    // 01 must give 384. An odd last byte is dropped.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | static_cast<uint8_t>(b[2 * i + 1]) << 8);
    return s;
}

scratch_dir::scratch_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : P_tmpdir) + "/trilvox-audio-XXXXXX";
    // mkdtemp fills in the X's in place; if it fails, path stays empty and the destructor removes
    // nothing.
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

scratch_dir::~scratch_dir()
{
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
}

std::vector<std::string> scratch_dir::entries() const
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

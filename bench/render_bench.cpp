// Benchmarks of the sound: render speed (all of examples/, against sox
// writing a plain square wave of the same length) and alias rejection (every
// pitch of octaves 0-10 at 48000 Hz, against naive point sampling).
//
//   build/bench/trilvox_bench            (all; the summary comes last)
// The WAV files (trilvox's and sox's) go to a scratch directory in $TMPDIR.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio/sound_file.h"
#include "audio/speaker_synth.h"
#include "front/front.h"
#include "music/play_state.h"
#include "posix/console.h"
#include "sound/pc_io.h"
#include "sound/sound.h"
#include "tools/fresh_run.h"

// Times the playing of the example tunes at several depths (no synthesizer, a discarding sink, a
// WAV file) and measures how much of a tone's energy lies outside its harmonics. Tunes and test
// tones run on the emulated PC with a speaker_synth listening where sound is wanted, and its sink
// decides what happens to the samples. The benchmark functions leave their figures in the global
// `summary`, which main prints once the library has run them, so a zero or empty field there means
// that no result was stored. The emulated PC is shared state: a run starts with start_fresh_run,
// and reset_pc comes only after the clock has been read.
extern char** environ;

namespace {

constexpr double pi = 3.14159265358979323846;

// Returns the full paths of the .mus files, or an empty list if the directory cannot be opened. A
// name must be longer than its suffix, so a file called just ".mus" is left out.
std::vector<std::string> example_files()
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(TRILVOX_EXAMPLES_DIR)) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mus")
                files.push_back(std::string(TRILVOX_EXAMPLES_DIR) + "/" + name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting gives every pass the same sequence of tunes.
    std::sort(files.begin(), files.end());
    return files;
}

// The player's console output goes nowhere while it plays.
struct quiet_console {
    // This initializer runs before the constructor's body, so it keeps the real standard error
    // before descriptor 2 is replaced.
    int saved = dup(2);
    quiet_console()
    {
        // Standard output is sent to standard error first, so that pointing descriptor 2 at
        // /dev/null silences both. The destructor undoes this, and the benchmark's own reports are
        // printed outside the object's scope.
        route_standard_output_to_error(true);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~quiet_console()
    {
        dup2(saved, 2);
        close(saved);
        route_standard_output_to_error(false);
    }
};

// Counts the samples and drops them, so a run with this sink costs the emulation and the synthesis
// but no storing or file writing.
struct null_sink : sample_sink {
    uint64_t count = 0;
    void write_samples(const float*, size_t n) override { count += n; }
};

// Appends the chunks as they arrive, so `samples` ends up as the whole sound in order, whatever
// the chunk size.
struct capture_sink : sample_sink {
    std::vector<float> samples;
    void write_samples(const float* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
};

// Returns user plus system time in seconds. RUSAGE_SELF covers the whole process; RUSAGE_CHILDREN
// covers only children that have ended and been waited for, so a caller must wait before it reads
// the second value of a difference.
double cpu_seconds(int who)
{
    rusage usage;
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Plays every example once, each on a fresh PC, its sound (if `sink`) one
// after the other into `sink`; returns the seconds of tune from the
// calibration's end to the end.
double play_examples(sample_sink* sink)
{
    double seconds = 0;
    // A copy, not a reference: argv needs a writable char pointer, which file.data() gives.
    for (std::string file : example_files()) {
        start_fresh_run();
        std::optional<speaker_synth> synth;
        // The listener is added before the player starts, so that it follows the speaker from the
        // beginning of the run. With a null sink no synthesizer exists and only the emulation is
        // timed.
        if (sink != nullptr) add_speaker_listener(&synth.emplace(*sink, default_sample_rate));
        char program[] = "trilvox";
        char* argv[] = {program, file.data(), nullptr};
        {
            quiet_console quiet;
            run_player(2, argv);
        }
        // finish writes the samples still held back up to the end of the run. It and the sum below
        // read the emulated clock, so both must come before reset_pc.
        if (synth) synth->finish(pc_now());
        seconds += static_cast<double>(pc_now() - calibration_end_time()) / time_units_per_second;
        reset_pc();
    }
    return seconds;
}

// Results handed from the benchmarks to main. The library may call a benchmark function several
// times while it looks for an iteration count; each call overwrites its figure, so the last one
// stands.
struct summary_figures {
    double render_rate = 0;       // seconds of tune per CPU second, to a WAV file
    double synth_rate = 0;        // the same, the samples going nowhere
    double sox_rate = 0;          // the same for sox
    double pc_only_rate = 0;      // the emulated PC and player alone
    double worst_db = 0, naive_worst_db = 0, above_dbfs = 0, naive_above_dbfs = 0;
    std::string worst_pitch, naive_worst_pitch, above_pitch, naive_above_pitch;
} summary;

// Plays the examples silently on the first call and remembers the length, so later calls cost
// nothing. The sox benchmark and main both use it.
double examples_seconds()
{
    static double seconds = play_examples(nullptr);
    return seconds;
}

// Creates the scratch directory on the first call and returns the same path afterwards. An unset
// or empty TMPDIR falls back to P_tmpdir.
std::string temp_dir()
{
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so the path has to be a writable string.
        std::string path = std::string(base != nullptr && *base != '\0' ? base : P_tmpdir) + "/trilvox-bench-XXXXXX";
        return std::string(mkdtemp(path.data()));
    }();
    return dir;
}

// The baseline of the render benchmarks: the same tunes with no listener. What the other two need
// beyond this is the cost of the synthesizer and its sink.
void BM_emulated_pc_only(benchmark::State& state)
{
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        double before = cpu_seconds(RUSAGE_SELF);
        seconds += play_examples(nullptr);
        cpu += cpu_seconds(RUSAGE_SELF) - before;
    }
    // kIsRate makes the library divide by its own measured time, while the summary divides by the
    // process's CPU time added up here; the two figures can differ slightly.
    state.counters["tune_s_per_cpu_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    summary.pc_only_rate = seconds / cpu;
}

// One sink serves all iterations, since its count is not used for the result; the tune seconds
// come from the emulated clock.
void BM_render_examples_null(benchmark::State& state)
{
    double seconds = 0;
    null_sink sink;
    double cpu = 0;
    for (auto _ : state) {
        double before = cpu_seconds(RUSAGE_SELF);
        seconds += play_examples(&sink);
        cpu += cpu_seconds(RUSAGE_SELF) - before;
    }
    state.counters["tune_s_per_cpu_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    summary.synth_rate = seconds / cpu;
}

// Opening and committing the file lie between the two CPU readings, so the figure includes the
// whole making of the file. Each iteration writes the same path again.
void BM_render_examples_wav(benchmark::State& state)
{
    double seconds = 0;
    double cpu = 0;
    for (auto _ : state) {
        double before = cpu_seconds(RUSAGE_SELF);
        sound_file_writer file;
        std::string error;
        file.open(temp_dir() + "/examples.wav", default_sample_rate, sample_encoding::pcm16, error);
        seconds += play_examples(&file);
        file.commit(error);
        cpu += cpu_seconds(RUSAGE_SELF) - before;
    }
    state.counters["tune_s_per_cpu_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    summary.render_rate = seconds / cpu;
}

// sox writing a 440 Hz square wave as long as all the examples, as a 16-bit WAV.
void BM_sox_square_wav(benchmark::State& state)
{
    // Taken before the loop, because the first call may play all the examples and that must not
    // count as sox's time.
    double seconds = examples_seconds();
    std::string length = std::to_string(seconds);
    std::string out = temp_dir() + "/sox.wav";
    double cpu = 0;
    for (auto _ : state) {
        double before = cpu_seconds(RUSAGE_CHILDREN);
        std::vector<std::string> args{"sox", "-q", "-n", "-r", "48000", "-b", "16", "-c", "1",
                                      out, "synth", length, "square", "440"};
        // These pointers lead into the strings of `args`, which must stay alive and unchanged
        // until the process is spawned. The list ends with a null pointer, as posix_spawnp
        // requires.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("sox not found");
            return;
        }
        int status;
        // The child's CPU time enters RUSAGE_CHILDREN only once it has been waited for; read
        // earlier, the difference would miss this run.
        waitpid(pid, &status, 0);
        double used = cpu_seconds(RUSAGE_CHILDREN) - before;
        cpu += used;
        // The work happens in another process, so its CPU time is reported by hand; the
        // registration's UseManualTime makes the library use it.
        state.SetIterationTime(used);
    }
    // Already a rate, hence no kIsRate: 3 iterations of a 100 s tune in 0.5 s of CPU time give
    // 600.
    state.counters["tune_s_per_cpu_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()) / cpu);
    summary.sox_rate = seconds * static_cast<double>(state.iterations()) / cpu;
}

// ---- Alias rejection ----

const char* const semitone_names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};

// One second of the tone on a fresh PC, as the player sounds it.
std::vector<float> render_tone(uint16_t frequency)
{
    capture_sink sink;
    start_fresh_run();
    speaker_synth synth(sink, default_sample_rate);
    // Added before the calibration below, so that the synthesizer is present when time 0 of the
    // audio is set.
    add_speaker_listener(&synth);
    delay_ms(0);  // the calibration: time 0 of the audio
    tone(frequency, 1000);
    // The extra 20 ms bring the sound to about 1020 ms, the length naive_tone produces.
    delay_ms(20);
    synth.finish(pc_now());
    reset_pc();
    return sink.samples;
}

// The same tone point-sampled: the speaker's input at each sample time, through
// the same high-pass and level.
std::vector<float> naive_tone(uint16_t frequency)
{
    // The division rounds to the nearest divisor, and the mask then applies to the whole quotient,
    // keeping the 16 bits the counter holds. A count of 0 means 65536 to the 8254.
    uint32_t divisor = (frequency / 2u + timer_input_hz) / frequency & 0xFFFF;
    if (divisor == 0) divisor = 65536;
    // The high half gets the extra clock of an odd divisor: 5 gives 3 clocks high and 2 low.
    uint32_t high = (divisor + 1) / 2;
    // At 48000 Hz this is about 0.99739, the factor by which a 20 Hz high-pass decays per sample.
    double pole = std::exp(-2 * pi * 20 / default_sample_rate);
    double gain = 1 / 2.2;
    size_t count = default_sample_rate * 1020 / 1000;
    std::vector<float> out(count);
    double y = 0, previous = 0;
    for (size_t n = 0; n < count; ++n) {
        // Computed afresh from n in 64 bits, so no rounding error builds up. Rounding down to a
        // whole clock and testing only this instant moves every edge to a sample, which is what
        // creates the aliases.
        uint64_t clocks = n * uint64_t{timer_input_hz} / default_sample_rate;
        // The tone lasts 48000 samples; the remaining 960 are silence.
        double x = n < default_sample_rate ? (clocks % divisor < high ? 1.0 : 0.0) : 0.0;
        // The output follows changes of the input and lets a constant level fade. The first sample
        // goes from 0 to 1, so y is 1 and the stored value 1 / 2.2, about 0.4545.
        y = pole * y + x - previous;
        previous = x;
        out[n] = static_cast<float>(y * gain);
    }
    return out;
}

// Cosine weights of the window, with the signs left to measure. They add up to 1, the window's
// height in the middle; with alternating signs they nearly cancel, so it starts close to 0.
constexpr double bh7[7] = {0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                           0.01081174209837, 0.00077658482522, 0.00001388721735};

struct tone_measure {
    double ratio_db;  // harmonics below half the rate against everything else
    double peak_dbfs; // the steady part's peak
};

// Over the steady part (0.2 s to 0.95 s, clear of both ends), fits every harmonic of f0 below half
// the rate (windowed, 7-term Blackman-Harris) and compares the energy of the
// fit with the energy of what is left.
tone_measure measure(const std::vector<float>& samples, double f0)
{
    // Samples 9600 to 45599, so the input must hold at least 45600. By 0.2 s the 20 Hz high-pass
    // has decayed by e^-25, about 1e-11, so the switch-on no longer counts.
    const size_t start = default_sample_rate / 5, length = default_sample_rate * 3 / 4;
    std::vector<double> w(length), residual(length);
    double wsum = 0, peak = 0;
    for (size_t n = 0; n < length; ++n) {
        double a = 2 * pi * static_cast<double>(n) / static_cast<double>(length);
        double v = 0;
        for (int k = 0; k < 7; ++k) v += (k % 2 ? -1 : 1) * bh7[k] * std::cos(k * a);
        w[n] = v;
        wsum += v;
        // Starts as the signal itself; the fits below are subtracted from it until only the
        // non-harmonic part is left. The peak is taken here, before that.
        residual[n] = samples[start + n];
        peak = std::max(peak, std::fabs(residual[n]));
    }
    double total = 0;
    for (size_t n = 0; n < length; ++n) total += w[n] * residual[n] * residual[n];
    double nyquist = default_sample_rate / 2.0;
    // Neighbouring harmonics leak slightly into each other's fit. The second pass fits what the
    // first one left and removes the remainder.
    for (int pass = 0; pass < 2; ++pass) {
        // For 440 Hz this runs to k = 54 (23760 Hz). A fundamental at or above half the rate gets
        // no fit, so everything counts as noise and only the peak is of use.
        for (int k = 1; k * f0 < nyquist; ++k) {
            double omega = 2 * pi * k * f0 / default_sample_rate;
            double cr = std::cos(omega), ci = std::sin(omega);
            double re = 1, im = 0, sr = 0, si = 0;
            for (size_t n = 0; n < length; ++n) {
                sr += w[n] * residual[n] * re;
                si += w[n] * residual[n] * im;
                // Turns (re, im) by omega, which replaces a cosine and a sine call per sample. The
                // old re is needed for both results, hence the temporary.
                double t = re * cr - im * ci;
                im = re * ci + im * cr;
                re = t;
            }
            // The weighted mean of a squared cosine is about one half, so the amplitude is twice
            // the weighted mean of the product.
            double ar = 2 * sr / wsum, ai = 2 * si / wsum;
            // The subtraction must start from the same phase as the fit above.
            re = 1, im = 0;
            for (size_t n = 0; n < length; ++n) {
                residual[n] -= ar * re + ai * im;
                double t = re * cr - im * ci;
                im = re * ci + im * cr;
                re = t;
            }
        }
    }
    double noise = 0;
    for (size_t n = 0; n < length; ++n) noise += w[n] * residual[n] * residual[n];
    double signal = total - noise;
    tone_measure m;
    // The floors keep the logarithm and the division finite when one of the energies is zero or
    // rounds below it.
    m.ratio_db = 10 * std::log10(std::max(signal, 1e-300) / std::max(noise, 1e-300));
    m.peak_dbfs = 20 * std::log10(std::max(peak, 1e-15));
    return m;
}

// Measures 132 pitches, both band-limited and naive. Below half the rate the lowest ratio is the
// worst case; above it no harmonic can be represented, so the loudest peak is.
void BM_alias_rejection(benchmark::State& state)
{
    for (auto _ : state) {
        double worst = 1e9, naive_worst = 1e9, above = -1e9, naive_above = -1e9;
        for (int octave = 0; octave <= 10; ++octave) {
            for (int semitone = 0; semitone < 12; ++semitone) {
                uint16_t f = note_frequency(static_cast<uint16_t>(octave * 12 + semitone));
                // The harmonics must be fitted at the pitch the timer really gives, not the one
                // asked for. With a 1193182 Hz input, 20000 Hz rounds to divisor 60, which sounds
                // at about 19886 Hz; fitting at 20000 would count the tone itself as noise.
                uint32_t divisor = (f / 2u + timer_input_hz) / f & 0xFFFF;
                double f0 = static_cast<double>(timer_input_hz) / (divisor == 0 ? 65536 : divisor);
                std::string name = "o" + std::to_string(octave) + semitone_names[semitone] + " (" +
                                   std::to_string(static_cast<int>(std::lround(f0))) + " Hz)";
                tone_measure m = measure(render_tone(f), f0);
                tone_measure naive = measure(naive_tone(f), f0);
                bool below = f0 < default_sample_rate / 2.0;
                if (below)
                    std::printf("%-18s band-limited %6.1f dB (peak %6.1f dBFS)   naive %6.1f dB\n",
                                name.c_str(), m.ratio_db, m.peak_dbfs, naive.ratio_db);
                else
                    std::printf("%-18s above half the rate: band-limited peak %6.1f dBFS   naive %6.1f dBFS\n",
                                name.c_str(), std::max(m.peak_dbfs, -200.0), naive.peak_dbfs);
                if (below) {
                    if (m.ratio_db < worst) worst = m.ratio_db, summary.worst_pitch = name;
                    if (naive.ratio_db < naive_worst)
                        naive_worst = naive.ratio_db, summary.naive_worst_pitch = name;
                } else {
                    if (m.peak_dbfs > above) above = m.peak_dbfs, summary.above_pitch = name;
                    if (naive.peak_dbfs > naive_above)
                        naive_above = naive.peak_dbfs, summary.naive_above_pitch = name;
                }
            }
        }
        summary.worst_db = worst;
        summary.naive_worst_db = naive_worst;
        summary.above_dbfs = above;
        summary.naive_above_dbfs = naive_above;
        state.counters["worst_dB"] = worst;
        state.counters["naive_worst_dB"] = naive_worst;
        state.counters["above_nyquist_peak_dBFS"] = above;
        state.counters["naive_above_nyquist_dBFS"] = naive_above;
    }
}

}  // namespace

BENCHMARK(BM_emulated_pc_only)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_render_examples_null)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_render_examples_wav)->Unit(benchmark::kMillisecond)->MinTime(2);
// Without UseManualTime the library would time this process, which merely waits for sox.
BENCHMARK(BM_sox_square_wav)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The result is a property of the samples, not a timing, so one pass is enough.
BENCHMARK(BM_alias_rejection)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If the sox benchmark was not selected, this call plays the examples once more to learn their
    // length.
    std::printf("\nSeconds of tune (all of examples/, %.1f s) per CPU second:\n", examples_seconds());
    if (summary.synth_rate > 0)
        std::printf("  trilvox, samples to memory:      %6.0f (target 5000)\n", summary.synth_rate);
    if (summary.render_rate > 0)
        std::printf("  trilvox, 16-bit WAV file:        %6.0f\n", summary.render_rate);
    if (summary.pc_only_rate > 0)
        std::printf("  the emulated PC and player alone: %5.0f (no sound at all)\n", summary.pc_only_rate);
    if (summary.sox_rate > 0)
        std::printf("  sox square wave, 16-bit WAV file: %5.0f -> trilvox %.1fx (memory), %.1fx (file) faster"
                    " (target 10x)\n",
                    summary.sox_rate, summary.synth_rate / summary.sox_rate,
                    summary.render_rate / summary.sox_rate);
    if (!summary.worst_pitch.empty()) {
        std::printf("Alias rejection at 48000 Hz, octaves 0-10:\n");
        std::printf("  worst below half the rate: %s %.1f dB (target 80); naive: %s %.1f dB\n",
                    summary.worst_pitch.c_str(), summary.worst_db, summary.naive_worst_pitch.c_str(),
                    summary.naive_worst_db);
        std::printf("  loudest above half the rate: %s %.1f dBFS (target below -80); naive: %s %.1f dBFS\n",
                    summary.above_pitch.c_str(), summary.above_dbfs, summary.naive_above_pitch.c_str(),
                    summary.naive_above_dbfs);
    }
    // The directory is made here if no benchmark needed it. Both files go first because rmdir
    // removes only an empty directory; a file that was never written just makes its remove fail
    // without effect.
    std::string dir = temp_dir();
    std::remove((dir + "/examples.wav").c_str());
    std::remove((dir + "/sox.wav").c_str());
    rmdir(dir.c_str());
}

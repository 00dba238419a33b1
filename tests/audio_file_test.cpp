// trilvox-render -o: sound files of every supported type and rate, read back
// through libsndfile; bad names and rates; never a half-replaced file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "audio_measure.h"
#include "speaker_transcript.h"

namespace {

// Each test runs the renderer as a separate program on a tune written into its own scratch
// directory, then judges it by its exit status, its output streams and the files it leaves. Sound
// files come back through read_sound_file, whose float and 16-bit views serve the comparisons.
// Status 0 means the file was written, 2 a refused option or output name, and 3 a tune that can't
// be opened.
const std::string renderer = TRILVOX_RENDER_BINARY;

// Four eighths at T120: the run lasts exactly one second after the calibration.
const char one_second[] = "T120 L8 o3 cdef\n";

TEST(AudioFile, EveryTypeAndRate)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "tune.mus", one_second);
    // F.WAV also shows that the extension may be in capitals.
    struct {
        const char* name;
        const char* rate;
        int type, subtype;
        sf_count_t frames;
    } cases[] = {
        {"a.wav", "48000", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 48000},
        {"b.flac", "44100", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 44100},
        {"c.ogg", "48000", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 48000},
        {"d.aiff", "8000", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, 8000},
        {"e.au", "192000", SF_FORMAT_AU, SF_FORMAT_PCM_16, 192000},
        {"F.WAV", "22050", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program_result r = run_program(renderer, {"-o", dir / c.name, "--rate", c.rate, tune});
        EXPECT_EQ(r.status, 0) << r.err;
        sound_file f = read_sound_file(dir / c.name);
        // Stops here on failure, as the checks below need the header and samples.
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.info.format & SF_FORMAT_TYPEMASK, c.type);
        EXPECT_EQ(f.info.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ(f.info.samplerate, std::stoi(c.rate));
        EXPECT_EQ(f.info.channels, 1);
        // The tune lasts one second, so the frame count equals the rate, as 8000 frames at 8000
        // Hz; for Vorbis the count is left unchecked.
        if (c.type != SF_FORMAT_OGG) {
            EXPECT_EQ(f.info.frames, c.frames);
        }
        float peak = 0;
        for (float v : f.samples) peak = std::max(peak, std::fabs(v));
        // The lower limit catches a silent file, the upper one samples beyond full scale.
        EXPECT_GT(peak, 0.2f);
        EXPECT_LE(peak, 1.0f);
    }
    // The lossless files hold the same samples.
    sound_file wav = read_sound_file(dir / "a.wav");
    // No --rate is given here, so the match with a.wav also requires the default rate to be 48000.
    run_program(renderer, {"-o", dir / "same.flac", tune});
    sound_file flac = read_sound_file(dir / "same.flac");
    EXPECT_TRUE(wav.pcm == flac.pcm);
}

// The float file is the reference: the 16-bit and 24-bit renders of the same tune are compared
// with it sample by sample.
TEST(AudioFile, SampleFormats)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "tune.mus", one_second);
    ASSERT_EQ(run_program(renderer, {"-o", dir / "s16.wav", tune}).status, 0);
    ASSERT_EQ(run_program(renderer, {"-o", dir / "f32.wav", "--sample-format", "float", tune}).status, 0);
    ASSERT_EQ(run_program(renderer, {"-o", dir / "s24.flac", "--sample-format", "pcm24", tune}).status, 0);
    sound_file s16 = read_sound_file(dir / "s16.wav"), f32 = read_sound_file(dir / "f32.wav"),
               s24 = read_sound_file(dir / "s24.flac");
    EXPECT_EQ(f32.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_EQ(s24.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    // The loop indexes all three files by the length of the first, so the lengths must agree
    // before it runs.
    ASSERT_EQ(s16.samples.size(), f32.samples.size());
    ASSERT_EQ(s24.samples.size(), f32.samples.size());
    double worst = 0, worst24 = 0;
    for (size_t i = 0; i < s16.samples.size(); ++i) {
        // The error is counted in 16-bit steps: a float of 0.25 is 8191.75 steps, and stored as
        // 8192 it is off by 0.25.
        worst = std::max(worst, std::fabs(s16.pcm[i] / 32767.0 - f32.samples[i]) * 32767);
        worst24 = std::max(worst24, std::fabs(static_cast<double>(s24.samples[i]) - f32.samples[i]));
    }
    EXPECT_LE(worst, 0.501);  // 16-bit steps of 1/32767, rounded to nearest
    // A 24-bit step is 2^-23, about 1.2e-7, so this allows roughly eight steps.
    EXPECT_LE(worst24, 1e-6);
    // FLAC stores integer samples only, so float is refused for it, though the WAV above accepts
    // it.
    EXPECT_EQ(run_program(renderer, {"-o", dir / "x.flac", "--sample-format", "float", tune}).status, 2);
    EXPECT_EQ(run_program(renderer, {"-o", dir / "x.wav", "--sample-format", "mp3", tune}).status, 2);
}

TEST(AudioFile, UnknownTypesAndRatesAreRefused)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "tune.mus", one_second);
    // The rates 7999 and 192001 lie one step outside the limits 8000 and 192000, which
    // EveryTypeAndRate shows to be accepted.
    struct {
        std::initializer_list<std::string> args;
        const char* message;  // part of the error
    } cases[] = {
        {{"-o", dir / "song.mp3", tune}, "unknown sound file type '.mp3'"},
        {{"-o", dir / "song", tune}, "unknown sound file type (no extension)"},
        {{"-o", dir / "song.wav.", tune}, "unknown sound file type '.'"},
        {{"-o", dir / "song.wav", "--rate", "7999", tune}, "7999"},
        {{"-o", dir / "song.wav", "--rate", "192001", tune}, "192001"},
        {{"-o", dir / "song.wav", "--rate", "fast", tune}, "fast"},
        {{"-o", dir / "missing/song.wav", tune}, "can't write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        program_result r = run_program(renderer, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Errors about the file type must also list the supported extensions; those about a rate
        // or a path need not.
        if (std::string(c.message).find("unknown") == 0) {
            EXPECT_NE(r.err.find("(supported: .wav, .flac, .ogg, .aiff, .au)"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out, "");
    }
    // One look after all the runs is enough: a file left by any of them, temporary or not, would
    // still be here.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tune.mus"});
}

TEST(AudioFile, NothingPlayedIsAnEmptyValidFile)
{
    scratch_dir dir;
    // Each pass renders over the quiet.wav of the pass before.
    for (const char* text : {"", "; only a caption\n", "\n\n"}) {
        SCOPED_TRACE(text);
        std::string tune = write_file(dir / "quiet.mus", text);
        program_result r = run_program(renderer, {"-o", dir / "quiet.wav", tune});
        EXPECT_EQ(r.status, 0) << r.err;
        sound_file f = read_sound_file(dir / "quiet.wav");
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.info.frames, 0);
        // With no samples at all, the header must still carry the default rate.
        EXPECT_EQ(f.info.samplerate, 48000);
    }
}

TEST(AudioFile, ExistingFileIsReplacedOnlyWhole)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "tune.mus", one_second);
    // This text is not a sound file, so the frame count read at the end can only come from the new
    // render.
    std::string target = write_file(dir / "song.wav", "an older file");
    // A run that fails (its tune file is missing) leaves it, and no temporary file.
    program_result failed = run_program(renderer, {"-o", target, dir / "nowhere.mus"});
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(read_file(target), "an older file");
    std::vector<std::string> names = dir.entries();
    // Directory entries come in no fixed order, so they are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song.wav", "tune.mus"}));
    // A run that succeeds replaces it.
    EXPECT_EQ(run_program(renderer, {"-o", target, tune}).status, 0);
    EXPECT_EQ(read_sound_file(target).info.frames, 48000);
    names = dir.entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"song.wav", "tune.mus"}));
}

TEST(AudioFile, SpeakerLogAndSoundTogether)
{
    scratch_dir dir;
    // An eighth at T120 takes 250 ms, of which 219 sound. The 31 ms left after c and the 250 ms of
    // r8 form one silent row, from 219 to 500.
    std::string tune = write_file(dir / "tune.mus", "T120 L8 o3 c ; a caption\nr8 d\n");
    // With the log on standard output, the exact comparison below also shows that the caption
    // isn't mixed into it.
    program_result r = run_program(renderer, {"--events", "-", "-o", dir / "x.wav", tune});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "start_ms\tend_ms\tdivisor\thz\n"
              "0.000\t219.000\t4572\t260.98\n"
              "219.000\t500.000\t0\t0\n"
              "500.000\t719.000\t4072\t293.02\n"
              "719.000\t750.000\t0\t0\n");
    EXPECT_EQ(read_sound_file(dir / "x.wav").info.frames, 36000);  // 750 ms
}

}  // namespace

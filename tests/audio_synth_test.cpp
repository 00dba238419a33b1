// The speaker synthesizer, checked by measuring what it renders: pitch, the
// timing of notes against the speaker log, silence above half the sample
// rate, the high-pass settling, and samples that do not depend on how the
// rendering is cut up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/speaker_synth.h"
#include "audio_measure.h"
#include "music/play_state.h"
#include "tools/fresh_run.h"

namespace {

size_t at_ms(double ms, uint32_t rate) { return static_cast<size_t>(std::llround(ms * rate / 1000)); }

TEST(AudioSynth, FundamentalIsTheCountersFrequency)
{
    struct {
        const char* tune;
        uint32_t rate;
        double hz;  // 1193180 / divisor
    } cases[] = {
        {"L1 o3a", 48000, 439.96},   // divisor 2712
        {"L1 o3a", 8000, 439.96},
        {"L1 o3a", 192000, 439.96},
        {"L1 o5c", 44100, 1045.73},  // 1141
        {"L1 o0c", 48000, 32.00},    // 37287
        {"L1 o7g", 48000, 6279.89},  // 190
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tune) + " at " + std::to_string(c.rate));
        std::vector<float> s = render_tunes({c.tune}, c.rate);
        // The whole note sounds 2100 ms; measured from 0.2 s to 2 s.
        EXPECT_NEAR(measured_frequency(s, c.rate, c.rate / 5, c.rate * 2), c.hz, 0.05);
    }
}

TEST(AudioSynth, NotesStartAndEndOnTheSpeakerLogsSamples)
{
    // Eighths at T120 sound 219 ms: o3a and o2a are then in the high half of
    // their wave, so switching the speaker off is an edge of its own (a note
    // switched off while low ends at its wave's last edge instead).
    struct {
        const char* tune;
        uint32_t rate;
    } cases[] = {
        {"T120 L8 o3 a o2 a r4 o3 a", 48000},
        {"T120 L8 r8 o3 a o2 a", 44100},
        {"T120 L8 r16 o2 a r4 o3 a", 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tune) + " at " + std::to_string(c.rate));
        std::vector<float> s = render_tunes({c.tune}, c.rate);
        std::vector<sounding_row> rows = sounding_rows({c.tune});
        ASSERT_GE(rows.size(), 2u);
        for (const sounding_row& row : rows) {
            size_t start = at_ms(row.start_ms, c.rate), end = at_ms(row.end_ms, c.rate);
            // The start: a step up from silence; its middle is the note's start.
            float peak = *std::max_element(s.begin() + static_cast<long>(start),
                                           s.begin() + static_cast<long>(start + c.rate / 500));
            double onset = crossing(s, start > 4 ? start - 4 : 0, start + 4, peak / 2);
            EXPECT_NEAR(onset, static_cast<double>(start), 1.0) << "start " << row.start_ms;
            // The end: the last fall, from high to low through zero.
            double fall = crossing(s, end - 4, end + 4, -1e-6f);
            EXPECT_NEAR(fall, static_cast<double>(end), 1.0) << "end " << row.end_ms;
        }
    }
}

TEST(AudioSynth, TonesAboveHalfTheRateAreNearSilence)
{
    struct {
        const char* tune;
        uint32_t rate;
        bool audible;
    } cases[] = {
        {"L2 o3a", 48000, true},
        {"L2 o9d", 48000, true},    // 18939 Hz, just under the low-pass's band edge
        {"L2 o9g", 48000, false},   // 24858 Hz: rendered edge by edge, all filtered
        {"L2 o10a", 48000, false},  // 56818 Hz: rendered by its mean level
        {"L2 o9f#", 44100, false},  // 23864 Hz
        {"L2 o7c", 8000, false},    // 4187 Hz
        {"L2 o6c", 8000, true},     // 2093 Hz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tune) + " at " + std::to_string(c.rate));
        std::vector<float> s = render_tunes({c.tune}, c.rate);
        // The half note sounds 1050 ms; its steady part, clear of both ends.
        double level = level_db(s, c.rate / 4, c.rate);
        if (c.audible)
            EXPECT_GT(level, -30.0);
        else
            EXPECT_LT(level, -80.0);
    }
}

TEST(AudioSynth, HighPassReturnsToZeroAfterTheSpeakerIsOff)
{
    struct {
        const char* tune;
        uint32_t rate;
    } cases[] = {
        {"L4 o3a r1", 48000},
        {"L4 o10a r1", 48000},  // an inaudible tone still moves the speaker
        {"L8 o0c r1", 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tune) + " at " + std::to_string(c.rate));
        std::vector<float> s = render_tunes({c.tune}, c.rate);
        std::vector<sounding_row> rows = sounding_rows({c.tune});
        ASSERT_EQ(rows.size(), 1u);
        size_t end = at_ms(rows[0].end_ms, c.rate);
        // Just after switching off the output is still settling...
        float just_after = 0;
        for (size_t n = end + 2; n < end + c.rate / 200; ++n) just_after = std::max(just_after, std::fabs(s[n]));
        EXPECT_GT(just_after, 1e-3f);
        // ...and a quarter second later it is below a 16-bit step, then exactly 0.
        float later = 0;
        for (size_t n = end + c.rate / 4; n < s.size(); ++n) later = std::max(later, std::fabs(s[n]));
        EXPECT_LT(later, 1.0f / 32768);
        EXPECT_EQ(s.back(), 0.0f);
    }
}

// The samples are the same however the rendering is cut: in chunks of any size,
// with more or fewer passings of time in between.
TEST(AudioSynth, SamplesDoNotDependOnChunking)
{
    struct chunked : sample_sink {
        std::vector<float> samples;
        void write_samples(const float* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
    };
    const char* tune = "T150 L16 o4 cdefg ~a8 o9 f#8 o10 c8 r8 ML o2 c c MS >e";
    std::vector<float> reference = render_tunes({tune});
    ASSERT_GT(reference.size(), 10000u);
    for (size_t chunk : {1u, 7u, 240u, 100000u}) {
        for (emulated_time sync : {time_units_per_ms, time_units_per_ms / 16, 37 * time_units_per_ms}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", sync " + std::to_string(sync));
            chunked sink;
            pc_settings settings;
            settings.sync_period = sync;
            start_fresh_run(settings);
            {
                speaker_synth synth(sink, 48000, chunk);
                add_speaker_listener(&synth);
                play_tune(tune);
                synth.finish(pc_now());
                reset_pc();
            }
            ASSERT_EQ(sink.samples.size(), reference.size());
            EXPECT_TRUE(sink.samples == reference);
        }
    }
}

TEST(AudioSynth, NeverClips)
{
    // Fast changes everywhere in the range: trills, jumps, joined notes.
    std::vector<float> s = render_tunes({"T255 L64 o0 ~c1 o9 ~f#4 o2 c o8 c o3 c o10 c ML o1 cc o9 dd MN o5 c"});
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.2f);
}

}  // namespace

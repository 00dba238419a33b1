// The calibrated delay and the tone generator on the emulated PC.
#include <gtest/gtest.h>

#include <vector>

#include "emulated_pc/emulated_pc.h"
#include "music/play_state.h"
#include "sound/pc_io.h"
#include "sound/sound.h"
#include "speaker_transcript.h"
#include "tools/fresh_run.h"

namespace {

// Records every speaker change the program makes.
struct event_recorder : speaker_listener {
    std::vector<speaker_event> events;
    void speaker_changed(const speaker_event& event) override { events.push_back(event); }
};

pc_settings with_cost(emulated_time read_cost)
{
    pc_settings settings;
    settings.read_ticks_cost = read_cost;
    return settings;
}

}  // namespace

TEST(Delay, CalibratesOnceToSixteenReadsAMillisecond)
{
    start_fresh_run();
    delay_ms(0);
    EXPECT_EQ(loops_per_ms, 16u);
    emulated_time calibrated = pc_now();
    // Five to six ticks of 65536 timer clocks: 274.6 to 329.6 ms.
    EXPECT_GE(calibrated, 5 * time_units_per_bios_tick);
    EXPECT_LE(calibrated, 6 * time_units_per_bios_tick + 2 * default_read_ticks_cost);
    EXPECT_EQ(calibration_end_time(), calibrated);

    delay_ms(1234);
    EXPECT_EQ(pc_now() - calibrated, 1234 * time_units_per_ms);
    delay_ms(65535);
    EXPECT_EQ(pc_now() - calibrated, (1234 + 65535) * time_units_per_ms);
}

TEST(Delay, CostPerReadSetsLoopsPerMs)
{
    struct {
        emulated_time cost;
        uint32_t loops;
    } cases[] = {
        {time_units_per_ms / 16, 16},
        {time_units_per_ms, 1},
        {time_units_per_ms / 1000, 999},  // 274.6 ms of reads counted as 275
        {time_units_per_ms * 2, 0},  // 137 reads in five ticks: too slow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cost);
        start_fresh_run(with_cost(c.cost));
        delay_ms(0);
        EXPECT_EQ(loops_per_ms, c.loops);
    }
}

// On a machine too slow to calibrate, every wait calibrates again (five to
// six ticks) and waits no further.
TEST(Delay, SlowMachineRecalibratesForEveryWait)
{
    start_fresh_run(with_cost(time_units_per_ms * 2));
    play_tune("a");
    EXPECT_EQ(loops_per_ms, 0u);
    // The first calibration is the start; the tone's and the gap's each
    // took 5 ticks and a part (reads of 2 ms only see whole ticks).
    emulated_time played = pc_now() - calibration_end_time();
    EXPECT_GE(played, 2 * 5 * time_units_per_bios_tick);
    EXPECT_LE(played, 2 * 6 * time_units_per_bios_tick + 4 * time_units_per_ms);
}

// ms x loops_per_ms wraps in 32 bits: with 68089 reads a millisecond,
// 63079 ms are 4294986031 reads, which wraps to 18735.
TEST(Delay, ReadCountWrapsInThirtyTwoBits)
{
    start_fresh_run(with_cost(14));
    delay_ms(0);
    ASSERT_EQ(loops_per_ms, 68089u);
    emulated_time before = pc_now();
    delay_ms(63079);
    EXPECT_EQ(pc_now() - before, 18735u * 14u);
}

// The BIOS count restarts at 0 at midnight; a calibration window across it is
// measured across it, in the usual five to six ticks.
TEST(Delay, CalibrationAcrossMidnightEndsInTime)
{
    for (uint32_t before_midnight : {1u, 2u, 3u, 5u, 6u}) {
        SCOPED_TRACE(before_midnight);
        pc_settings settings;
        settings.start_tick = bios_ticks_per_day - before_midnight;
        start_fresh_run(settings);
        delay_ms(0);
        EXPECT_EQ(loops_per_ms, 16u);
        EXPECT_LE(pc_now(), 6 * time_units_per_bios_tick + 2 * default_read_ticks_cost);
    }
}

TEST(Tone, LoadsTheDivisorBetweenSpeakerOnAndOff)
{
    struct {
        uint16_t frequency;
        uint16_t divisor;
    } cases[] = {{32, 37287}, {261, 4572}, {440, 2712}, {523, 2281}, {33488, 36}, {63217, 19},
                 {18, 752}};  // 66288 keeps its low 16 bits
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        pc_settings settings;
        settings.start_control = 0xFC;  // bits 2-7 belong to the system
        start_fresh_run(settings);
        delay_ms(0);
        event_recorder recorder;
        add_speaker_listener(&recorder);
        emulated_time start = pc_now();
        tone(c.frequency, 10);
        ASSERT_EQ(recorder.events.size(), 4u);
        const auto& e = recorder.events;
        EXPECT_EQ(e[0].kind, speaker_event::control_port);  // on first
        EXPECT_EQ(e[0].control, 0xFF);
        EXPECT_EQ(e[1].kind, speaker_event::counter2_mode);  // then the pitch
        EXPECT_EQ(e[1].mode, timer_mode::square_wave);
        EXPECT_EQ(e[2].kind, speaker_event::counter2_count);
        EXPECT_EQ(e[2].count, c.divisor);
        EXPECT_EQ(e[2].time, start);
        EXPECT_EQ(e[3].kind, speaker_event::control_port);  // off after the wait
        EXPECT_EQ(e[3].control, 0xFC);
        EXPECT_EQ(e[3].time, start + 10 * time_units_per_ms);
        reset_pc();
    }
}

TEST(Tone, SilenceTouchesNoPortAndZeroLengthStillSounds)
{
    start_fresh_run();
    delay_ms(0);
    event_recorder recorder;
    add_speaker_listener(&recorder);
    emulated_time start = pc_now();
    tone(0, 100);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(pc_now() - start, 100 * time_units_per_ms);

    tone(440, 0);
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[2].count, 2712);
    EXPECT_EQ(recorder.events[3].time, recorder.events[0].time);
    reset_pc();
}

TEST(SpeakerLog, EveryToneIsARowOfItsOwn)
{
    // A trill's steps follow each other with no silence between them; a
    // 0 ms tone (T0) still has its row.
    EXPECT_EQ(speaker_transcript("T0 a T100 ML ab"),
              "0.000\t0.000\t2712\t439.96\n0.000\t600.000\t2712\t439.96\n"
              "600.000\t1200.000\t2420\t493.05\n");
    EXPECT_EQ(speaker_transcript("r c"),
              "0.000\t600.000\t0\t0\n600.000\t1125.000\t4572\t260.98\n1125.000\t1200.000\t0\t0\n");
}

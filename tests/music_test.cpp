// The music language, heard through the speaker log: every tune string is
// played on a fresh emulated PC (defaults: O3, L4, T100, normal style, no
// key) and its log rows are compared with the rows written out here.
#include <gtest/gtest.h>

#include "music/play_state.h"
#include "speaker_transcript.h"

namespace {

struct tune_case {
    const char* tune;
    const char* rows;
};

template <size_t n>
void expect_transcripts(const tune_case (&cases)[n])
{
    for (const tune_case& c : cases) {
        SCOPED_TRACE(c.tune);
        EXPECT_EQ(speaker_transcript(c.tune), c.rows);
    }
}

// Pairs of tune strings that must sound exactly alike.
struct same_case {
    const char* tune;
    const char* same_as;
};

template <size_t n>
void expect_same(const same_case (&cases)[n])
{
    for (const same_case& c : cases) {
        SCOPED_TRACE(std::string(c.tune) + " vs " + c.same_as);
        std::string heard = speaker_transcript(c.tune);
        EXPECT_NE(heard, "");
        EXPECT_EQ(heard, speaker_transcript(c.same_as));
    }
}

}  // namespace

// A rest lasts exactly its duration, so its row shows note_duration_ms.
TEST(Durations, RestsLastTheirTimeValueAtTheTempo)
{
    const tune_case cases[] = {
        {"L4 r", "0.000\t600.000\t0\t0\n"},
        {"L8 r", "0.000\t300.000\t0\t0\n"},
        {"L4. r", "0.000\t900.000\t0\t0\n"},
        {"L4.. r", "0.000\t1050.000\t0\t0\n"},
        {"L1 r", "0.000\t2400.000\t0\t0\n"},
        {"L3 r", "0.000\t800.000\t0\t0\n"},
        {"L32 r", "0.000\t75.000\t0\t0\n"},
        {"T140 r", "0.000\t429.000\t0\t0\n"},
        {"T120 L8 r", "0.000\t250.000\t0\t0\n"},
        {"T1 L1 r", "0.000\t43392.000\t0\t0\n"},  // 240000 ms kept to 16 bits
        {"T256 L1 r", "0.000\t938.000\t0\t0\n"},  // 937.5 rounds up
        {"r4801", ""},                            // under half a millisecond
        {"T1000 r1000", ""},
        {"r65540", "0.000\t600.000\t0\t0\n"},        // 65540 wraps to 4
        {"L8 r65536", "0.000\t300.000\t0\t0\n"},     // wraps to 0: no number
        {"r16", "0.000\t150.000\t0\t0\n"},           // digits are read greedily
        {"L4. r8", "0.000\t300.000\t0\t0\n"},        // a number cancels the default's dot
        {"L4. r..", "0.000\t1050.000\t0\t0\n"},
        {"L4. r", "0.000\t900.000\t0\t0\n"},
        {"r8 .", "0.000\t300.000\t0\t0\n"},          // the space ends the time value
        {"r0", "0.000\t600.000\t0\t0\n"},
        {"R.", "0.000\t900.000\t0\t0\n"},
        {"P8", "0.000\t300.000\t0\t0\n"},
        {"R4&8", "0.000\t600.000\t0\t0\n"},          // rests have no ties
        {"R4...", ""},                               // a third dot drops the rest
        {"r r", "0.000\t1200.000\t0\t0\n"},          // silent stretches make one row
    };
    expect_transcripts(cases);
}

// Tempo 0, and the one product that wraps to 0 in 32 bits, give 0 ms.
TEST(Durations, ZeroDivisorLastsNoTime)
{
    const tune_case cases[] = {
        {"T0 r", ""},
        {"T r1", ""},
        {"T32768 r32768..", ""},
        {"T0 a", "0.000\t0.000\t2712\t439.96\n"},
        {"T 120 a", "0.000\t0.000\t2712\t439.96\n"},  // the 120 after the space is skipped
    };
    expect_transcripts(cases);
}

TEST(NoteReading, PitchAccidentalsTiesAndArticulation)
{
    const tune_case cases[] = {
        {"a", "0.000\t525.000\t2712\t439.96\n525.000\t600.000\t0\t0\n"},
        {"c", "0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n"},
        {"b-4.", "0.000\t787.000\t2560\t466.09\n787.000\t900.000\t0\t0\n"},
        {"a4&8", "0.000\t862.000\t2712\t439.96\n862.000\t900.000\t0\t0\n"},
        {"a& ", "0.000\t1125.000\t2712\t439.96\n1125.000\t1200.000\t0\t0\n"},
        {"ax", "0.000\t525.000\t2420\t493.05\n525.000\t600.000\t0\t0\n"},
        {"a_", "0.000\t525.000\t3052\t390.95\n525.000\t600.000\t0\t0\n"},
        {"a+", "0.000\t525.000\t2560\t466.09\n525.000\t600.000\t0\t0\n"},
        {"MS a", "0.000\t450.000\t2712\t439.96\n450.000\t600.000\t0\t0\n"},
        {"ML a", "0.000\t600.000\t2712\t439.96\n"},
        {"a...", "0.000\t919.000\t2712\t439.96\n919.000\t1050.000\t0\t0\n"},
        {"a...&8", "0.000\t919.000\t2712\t439.96\n919.000\t1050.000\t0\t0\n"},
        {"c#-", "0.000\t525.000\t4308\t276.97\n525.000\t600.000\t0\t0\n"},
        {"a&b",
         "0.000\t1125.000\t2712\t439.96\n1125.000\t1200.000\t0\t0\n"
         "1200.000\t1725.000\t2420\t493.05\n1725.000\t1800.000\t0\t0\n"},
        {"a4.&", "0.000\t1425.000\t2712\t439.96\n1425.000\t1500.000\t0\t0\n"},
        {"a686", "0.000\t3.000\t2712\t439.96\n"},  // a gap that rounds to 0
        {"MS a2401", "0.000\t1.000\t2712\t439.96\n"},
        {"MS a1600", "0.000\t1.000\t2712\t439.96\n1.000\t2.000\t0\t0\n"},
        {"T1 a1&1", "0.000\t15824.000\t2712\t439.96\n15824.000\t21248.000\t0\t0\n"},
    };
    expect_transcripts(cases);
}

TEST(NoteReading, OctavesAndTheEdgesOfThePitchTable)
{
    const tune_case cases[] = {
        {"O0c", "0.000\t525.000\t37287\t32.00\n525.000\t600.000\t0\t0\n"},  // 32 Hz
        {"O0b", "0.000\t525.000\t19560\t61.00\n525.000\t600.000\t0\t0\n"},  // 61 Hz
        {"O4c", "0.000\t525.000\t2281\t523.10\n525.000\t600.000\t0\t0\n"},
        {"O10c", "0.000\t525.000\t36\t33143.89\n525.000\t600.000\t0\t0\n"},
        {"O10b", "0.000\t525.000\t19\t62798.95\n525.000\t600.000\t0\t0\n"},
        {"O9b#", "0.000\t525.000\t36\t33143.89\n525.000\t600.000\t0\t0\n"},
        {"O10>c", "0.000\t525.000\t36\t33143.89\n525.000\t600.000\t0\t0\n"},  // octave 11
        {"O0c-", "0.000\t525.000\t30\t39772.67\n525.000\t600.000\t0\t0\n"},   // note -1
        {"O0<c", "0.000\t525.000\t28\t42613.57\n525.000\t600.000\t0\t0\n"},  // note -12 is 65524: E
    };
    expect_transcripts(cases);
}

TEST(NoteReading, KeySignatures)
{
    const tune_case cases[] = {
        {"K1- b", "0.000\t525.000\t2560\t466.09\n525.000\t600.000\t0\t0\n"},
        {"K1- b/", "0.000\t525.000\t2420\t493.05\n525.000\t600.000\t0\t0\n"},
        {"K1- b#", "0.000\t525.000\t2281\t523.10\n525.000\t600.000\t0\t0\n"},
        {"K3# K0 f", "0.000\t525.000\t3419\t348.99\n525.000\t600.000\t0\t0\n"},
    };
    expect_transcripts(cases);
    // Three sharps: F, C and G are raised, A is not.
    EXPECT_EQ(speaker_transcript("K3# ML f r c r g r a"),
              "0.000\t600.000\t3234\t368.95\n600.000\t1200.000\t0\t0\n"
              "1200.000\t1800.000\t4308\t276.97\n1800.000\t2400.000\t0\t0\n"
              "2400.000\t3000.000\t2875\t415.02\n3000.000\t3600.000\t0\t0\n"
              "3600.000\t4200.000\t2712\t439.96\n");
}

TEST(KeySignature, SetsTheLettersOfItsOrder)
{
    struct {
        uint16_t count;
        char sign;
        int16_t accidental[7];  // A B C D E F G
    } cases[] = {
        {3, '#', {0, 0, 1, 0, 0, 1, 1}},
        {1, '-', {0, -1, 0, 0, 0, 0, 0}},
        {7, '#', {1, 1, 1, 1, 1, 1, 1}},
        {7, '-', {-1, -1, -1, -1, -1, -1, -1}},
        {0, '#', {0, 0, 0, 0, 0, 0, 0}},
        {2, 0, {0, -1, 0, 0, -1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << (c.sign ? c.sign : '0'));
        set_key_signature(3, '#');  // a new key replaces the old one completely
        set_key_signature(c.count, c.sign);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(play_state.accidental[i], c.accidental[i]) << i;
    }
}

TEST(Interpreter, CommandsThatAreDroppedOrPartlyRead)
{
    const same_case cases[] = {
        {"o4c", "O4C"},
        {"O 4C", "O0c"},      // no digits: octave 0; the space and 4 are skipped
        {"O11c", "c"},        // out of range: unchanged, the 11 consumed
        {"O10c", "O10 c"},
        {"O65539c", "O3c"},   // a number wraps before it is tested
        {">>>c", "O6c"},
        {"<c", "O2c"},
        {"^vc", "c"},
        {"MC", "c"},          // the M has no effect
        {"mbc", "c"},
        {"MFc", "c"},
        {"M L8c", "L8c"},
        {"K3#c", "K3+c"},
        {"K3 c", "c"},        // rejected: the 3 consumed
        {"K8#c", "c"},        // rejected, nothing consumed: the '#' is skipped
        {"K3 #c", "c"},
        {"K 3#c", "c"},
        {"K#c", "c"},
        {"K3# K0 c", "c"},
        {"K3# K0/ c", "c"},
        {"K3# K0# c", "c"},
        {"L0 c", "c"},
        {"L c", "c"},
        {"L. c", "c"},
        {"L8. c", "c8."},
        {"L8... c", "c"},     // rejected; the third dot is skipped
        {"\tc\td\t", "c d"},  // a tab is white space
        {"c\r\n\v\f", "c"},
        {"cz@!d", "cd"},      // unknown characters are skipped
        {"c\x80\xff", "c"},
    };
    expect_same(cases);
    EXPECT_EQ(speaker_transcript("M"), "");
    EXPECT_EQ(speaker_transcript(""), "");
}

TEST(Performance, JoiningPhrasesAndTrills)
{
    const tune_case cases[] = {
        {"ML aa", "0.000\t1200.000\t2712\t439.96\n"},
        {"ML ab", "0.000\t600.000\t2712\t439.96\n600.000\t1200.000\t2420\t493.05\n"},
        {"ML a a", "0.000\t600.000\t2712\t439.96\n600.000\t1200.000\t2712\t439.96\n"},
        {"MN aa",
         "0.000\t525.000\t2712\t439.96\n525.000\t600.000\t0\t0\n"
         "600.000\t1125.000\t2712\t439.96\n1125.000\t1200.000\t0\t0\n"},
        {"ML c#d-", "0.000\t1200.000\t4308\t276.97\n"},  // same pitch, other spelling
        {"K1# ML ff#", "0.000\t1200.000\t3234\t368.95\n"},
        {"MP3 cdef",
         "0.000\t600.000\t4572\t260.98\n600.000\t1200.000\t4072\t293.02\n"
         "1200.000\t1725.000\t3627\t328.97\n1725.000\t1800.000\t0\t0\n"
         "1800.000\t2325.000\t3419\t348.99\n2325.000\t2400.000\t0\t0\n"},
        {"MP2 cc", "0.000\t1125.000\t4572\t260.98\n1125.000\t1200.000\t0\t0\n"},
        {"MP cc", "0.000\t1125.000\t4572\t260.98\n1125.000\t1200.000\t0\t0\n"},
        {"MP65536 cc", "0.000\t1125.000\t4572\t260.98\n1125.000\t1200.000\t0\t0\n"},
        {"MP 3 cc", "0.000\t1125.000\t4572\t260.98\n1125.000\t1200.000\t0\t0\n"},
        {"MP1 cd", "0.000\t600.000\t4572\t260.98\n600.000\t1200.000\t4072\t293.02\n"},
        {"MP40000 cd", "0.000\t600.000\t4572\t260.98\n600.000\t1200.000\t4072\t293.02\n"},
        {"MS MP2 c c c",
         "0.000\t600.000\t4572\t260.98\n600.000\t1125.000\t4572\t260.98\n"
         "1125.000\t1200.000\t0\t0\n1200.000\t1725.000\t4572\t260.98\n"
         "1725.000\t1800.000\t0\t0\n"},
        {"T20000 aa", "0.000\t6.000\t2712\t439.96\n"},
        {"~a",
         "0.000\t75.000\t2415\t494.07\n75.000\t150.000\t2712\t439.96\n"
         "150.000\t225.000\t2415\t494.07\n225.000\t300.000\t2712\t439.96\n"
         "300.000\t375.000\t2415\t494.07\n375.000\t450.000\t2712\t439.96\n"
         "450.000\t525.000\t2415\t494.07\n525.000\t600.000\t0\t0\n"},
        {"~a8",
         "0.000\t75.000\t2415\t494.07\n75.000\t150.000\t2712\t439.96\n"
         "150.000\t225.000\t2415\t494.07\n225.000\t262.000\t2712\t439.96\n"
         "262.000\t300.000\t0\t0\n"},
        {"ML ~a",
         "0.000\t75.000\t2415\t494.07\n75.000\t150.000\t2712\t439.96\n"
         "150.000\t225.000\t2415\t494.07\n225.000\t300.000\t2712\t439.96\n"
         "300.000\t375.000\t2415\t494.07\n375.000\t450.000\t2712\t439.96\n"
         "450.000\t525.000\t2415\t494.07\n525.000\t600.000\t2712\t439.96\n"},
        {"~r4 a",
         "0.000\t600.000\t0\t0\n600.000\t675.000\t2415\t494.07\n"
         "675.000\t750.000\t2712\t439.96\n750.000\t825.000\t2415\t494.07\n"
         "825.000\t900.000\t2712\t439.96\n900.000\t975.000\t2415\t494.07\n"
         "975.000\t1050.000\t2712\t439.96\n1050.000\t1125.000\t2415\t494.07\n"
         "1125.000\t1200.000\t0\t0\n"},
        {"ML ~aa",
         "0.000\t75.000\t2415\t494.07\n75.000\t150.000\t2712\t439.96\n"
         "150.000\t225.000\t2415\t494.07\n225.000\t300.000\t2712\t439.96\n"
         "300.000\t375.000\t2415\t494.07\n375.000\t450.000\t2712\t439.96\n"
         "450.000\t525.000\t2415\t494.07\n525.000\t600.000\t2712\t439.96\n"
         "600.000\t1200.000\t2712\t439.96\n"},
        {"~a4&8",
         "0.000\t75.000\t2415\t494.07\n75.000\t150.000\t2712\t439.96\n"
         "150.000\t225.000\t2415\t494.07\n225.000\t300.000\t2712\t439.96\n"
         "300.000\t375.000\t2415\t494.07\n375.000\t450.000\t2712\t439.96\n"
         "450.000\t525.000\t2415\t494.07\n525.000\t600.000\t2712\t439.96\n"
         "600.000\t675.000\t2415\t494.07\n675.000\t750.000\t2712\t439.96\n"
         "750.000\t825.000\t2415\t494.07\n825.000\t862.000\t2712\t439.96\n"
         "862.000\t900.000\t0\t0\n"},
        {"MP2 ~cc",
         "0.000\t75.000\t4072\t293.02\n75.000\t150.000\t4572\t260.98\n"
         "150.000\t225.000\t4072\t293.02\n225.000\t300.000\t4572\t260.98\n"
         "300.000\t375.000\t4072\t293.02\n375.000\t450.000\t4572\t260.98\n"
         "450.000\t525.000\t4072\t293.02\n525.000\t600.000\t4572\t260.98\n"
         "600.000\t1125.000\t4572\t260.98\n1125.000\t1200.000\t0\t0\n"},
    };
    expect_transcripts(cases);
}

// A trill step that rounds to 0 ms becomes 1 ms; above 58385 Hz the whole
// tone does not fit 16 bits and the trill alternates with 65535 Hz.
TEST(Performance, TrillsStayBounded)
{
    const tune_case cases[] = {
        {"T15001 ~a",
         "0.000\t1.000\t2415\t494.07\n1.000\t2.000\t2712\t439.96\n"
         "2.000\t3.000\t2415\t494.07\n3.000\t4.000\t0\t0\n"},
        {"T0 ~a", ""},
        {"O10 ~a#",
         "0.000\t75.000\t18\t66287.78\n75.000\t150.000\t20\t59659.00\n"
         "150.000\t225.000\t18\t66287.78\n225.000\t300.000\t20\t59659.00\n"
         "300.000\t375.000\t18\t66287.78\n375.000\t450.000\t20\t59659.00\n"
         "450.000\t525.000\t18\t66287.78\n525.000\t600.000\t0\t0\n"},
    };
    expect_transcripts(cases);
}

// The state lasts across tune strings: tempo, octave, key, a pending trill
// and a running phrase all carry over.
TEST(Interpreter, StateCarriesOverToTheNextString)
{
    EXPECT_EQ(speaker_transcript({"T120 O4 K1- L8", "b"}),
              "0.000\t219.000\t1280\t932.17\n219.000\t250.000\t0\t0\n");
    EXPECT_EQ(speaker_transcript({"L8 ~", "a"}),
              "0.000\t75.000\t2415\t494.07\n75.000\t150.000\t2712\t439.96\n"
              "150.000\t225.000\t2415\t494.07\n225.000\t262.000\t2712\t439.96\n"
              "262.000\t300.000\t0\t0\n");
    EXPECT_EQ(speaker_transcript({"MP2 c", "c"}),
              "0.000\t600.000\t4572\t260.98\n600.000\t1125.000\t4572\t260.98\n"
              "1125.000\t1200.000\t0\t0\n");
}

TEST(Interpreter, TheWorkedLineOfTheTutorial)
{
    EXPECT_EQ(speaker_transcript("T120 L8 cdef \n"),
              "0.000\t219.000\t4572\t260.98\n219.000\t250.000\t0\t0\n"
              "250.000\t469.000\t4072\t293.02\n469.000\t500.000\t0\t0\n"
              "500.000\t719.000\t3627\t328.97\n719.000\t750.000\t0\t0\n"
              "750.000\t969.000\t3419\t348.99\n969.000\t1000.000\t0\t0\n");
}

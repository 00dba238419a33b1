// The real programs: trilvox and trilvox-render, their output on standard
// output and standard error, and their exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "audio_measure.h"
#include "speaker_transcript.h"

namespace {

const std::string player = TRILVOX_BINARY;
const std::string renderer = TRILVOX_RENDER_BINARY;

const char banner[] =
    "TRILVOX v1.6                           Copyright (c) 2026 the TRILVOX developers";
static_assert(sizeof banner - 1 == 80);

const char help_text[] =
    "\n                  MUSIC LANGUAGE developed by Larkspindlecombe\n"
    "\nAll commands can be in caps or lower case.  Spaces are ignored.\n"
    "\nNOTES are lettered a through g; sharps are #, flats are -, double sharps x and"
    "\n    double flats _; naturals if needed are /.  Notes can have a time value"
    "\n    number and/or optional dot.  b-4. is a dotted-quarter B-flat.  If no"
    "\n    time value is given the duration is taken from the L command below."
    "\n    Tied notes use &: e.g. b-2&8 plays as long as a half plus an eighth note."
    "\n    A ~ before any note makes it a trill."
    "\nOCTAVES are numbered 0 (lowest) to 9 (highest); middle C is the lowest note in"
    "\n    O3, the default.  The characters >/< or ^/v move up/down one octave."
    "\nRESTS are lettered r, again with optional time values and dots."
    "\nTEMPO: number of quarter notes per minute, e.g. T140 for a march. (default 100)"
    "\nLENGTH OF NOTES: duration of any rest or note without its own time value: e.g."
    "\n    L2 means that following notes are half notes unless marked otherwise."
    "\n    (default L4)"
    "\nMUSIC STYLE: ML for legato, MN for normal (default), MS for staccato, MPn for a"
    "\n    phrase of n notes."
    "\nKEY SIGNATURE: K3# means music is in three sharps, K1- means music in one flat."
    "\n    Individual notes can be marked natural with /.\n";

const char hint[] = "\nFor help with the music language, type a ? and press the Enter key.\n";
const char prompt[] = "\ntune string: ";
const char abnormal_end[] = "\r\nabnormal program termination\r\n";

// A scratch directory of tune files, removed with the test.
class TuneFiles : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/trilvox-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("SDL_AUDIODRIVER", "dummy", 0);  // live playback without a sound card
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string write(const std::string& name, const std::string& text)
    {
        return write_file(dir_ + "/" + name, text);
    }
    std::string path(const std::string& name) { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace

TEST_F(TuneFiles, FileModeWritesCaptionsAndPlaysTheRest)
{
    std::string tune = write("song.MUS",
                             "T120 L8 cdef ; Run\n"
                             "; Title\\\n"
                             "; goes on\n"
                             "c:d;e\n"
                             "\n"
                             "?anything\n"
                             "g;\n"
                             "a ; last, without newline");
    program_result r = run_program(renderer, {"--events", path("log.tsv"), tune});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out, std::string("\n Run\n Title goes on\nd;e\n") + help_text + "\n last, without newline");

    EXPECT_EQ(read_file(path("log.tsv")),
              "start_ms\tend_ms\tdivisor\thz\n"
              "0.000\t219.000\t4572\t260.98\n219.000\t250.000\t0\t0\n"
              "250.000\t469.000\t4072\t293.02\n469.000\t500.000\t0\t0\n"
              "500.000\t719.000\t3627\t328.97\n719.000\t750.000\t0\t0\n"
              "750.000\t969.000\t3419\t348.99\n969.000\t1000.000\t0\t0\n"
              "1000.000\t1219.000\t4572\t260.98\n1219.000\t1250.000\t0\t0\n"   // c:d;e
              "1250.000\t1469.000\t3052\t390.95\n1469.000\t1500.000\t0\t0\n"   // g;
              "1500.000\t1719.000\t2712\t439.96\n1719.000\t1750.000\t0\t0\n");  // a
}

TEST_F(TuneFiles, LogToStandardOutputSendsCaptionsToStandardError)
{
    std::string tune = write("one.mus", "c ; Verse 1\n");
    program_result r = run_program(renderer, {"--events", "-", tune});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "start_ms\tend_ms\tdivisor\thz\n0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n");
    EXPECT_EQ(r.err, std::string(banner) + "\n Verse 1\n");
}

TEST_F(TuneFiles, DefaultExtensionAndFilesThatCannotBeOpened)
{
    write("song.MUS", "c\n");
    program_result found = run_program(renderer, {"--events", "-", path("song")});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.out.find("4572"), std::string::npos);

    struct {
        std::string name;
        std::string named;  // the name the message shows
    } cases[] = {
        {path("song.txt"), path("song.txt")},
        {path("nothing"), path("nothing.MUS")},
        {path("song."), path("song.")},
        {"", ".MUS"},
        {dir_, dir_ + ".MUS"},  // a directory is not a tune file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& program : {renderer, player}) {
            program_result r = program == renderer ? run_program(program, {"--events", "-", c.name})
                                                   : run_program(program, {c.name});
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, std::string(banner) + "abort: can't open file " + c.named + "\n" +
                                 abnormal_end);
            EXPECT_EQ(r.out, program == renderer ? "start_ms\tend_ms\tdivisor\thz\n" : "");
        }
    }
}

TEST_F(TuneFiles, TextModeReading)
{
    struct {
        const char* label;
        std::string text;
        const char* rows;
    } cases[] = {
        {"CR LF is a newline", "c;x\r\nd\r\n",
         "0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n"
         "600.000\t1125.000\t4072\t293.02\n1125.000\t1200.000\t0\t0\n"},
        {"a lone CR is white space", "c\rd\n",
         "0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n"
         "600.000\t1125.000\t4072\t293.02\n1125.000\t1200.000\t0\t0\n"},
        {"Ctrl-Z ends the text", "c\n\x1A" "d\n", "0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n"},
        {"a NUL ends its line", std::string("c\0d\ne\n", 6),
         "0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n"
         "600.000\t1125.000\t3627\t328.97\n1125.000\t1200.000\t0\t0\n"},
        {"empty file", "", ""},
        {"Ctrl-Z first", "\x1A" "c\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        program_result r = run_program(renderer, {"--events", "-", write("t.mus", c.text)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("start_ms\tend_ms\tdivisor\thz\n") + c.rows);
    }
    // The caption of a CR LF line ends in a plain newline.
    program_result r = run_program(renderer, {write("t.mus", "c;x\r\n;y\\\r\n;z\r\n")});
    EXPECT_EQ(r.out, "\nx\nyz\n");
    // A backslash is dropped only before the line's newline: a last line
    // without one keeps its caption whole.
    r = run_program(renderer, {write("t.mus", ";a\\\n;b\\")});
    EXPECT_EQ(r.out, "\nab\\");
}

// Only the first 50000 bytes (counted after CR LF became LF) are used; the
// line the limit cuts plays as a last line without its newline.
TEST_F(TuneFiles, OnlyTheFirst50000BytesAreUsed)
{
    std::string text;
    for (int i = 0; i < 199; ++i) text += std::string(249, ' ') + "\r\n";  // 49750 bytes as LF
    text += std::string(247, ' ') + "c;ab\r\nd\n";  // the limit falls after "c;a"
    program_result r = run_program(renderer, {"--events", "-", write("big.mus", text)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "start_ms\tend_ms\tdivisor\thz\n0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n");
    EXPECT_EQ(r.err, std::string(banner) + "\na");
}

// A line longer than 255 characters plays in pieces; once a piece is in a
// comment, the rest of the line is caption, not music.
TEST_F(TuneFiles, LongLinesKeepTheirCaptionsWhole)
{
    std::string caption = " " + std::string(400, 'a') + " end";
    program_result r = run_program(renderer, {"--events", "-", write("long.mus", "c;" + caption + "\nd\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(banner) + "\n" + caption + "\n");
    EXPECT_EQ(r.out,
              "start_ms\tend_ms\tdivisor\thz\n0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n"
              "600.000\t1125.000\t4072\t293.02\n1125.000\t1200.000\t0\t0\n");

    // 300 legato notes of 2 ms on one line: every one is played, the first
    // 246 (in the first piece, after "T30000 ML") as one tone, the rest as another.
    std::string notes(300, 'c');
    r = run_program(renderer, {"--events", "-", write("many.mus", "T30000 ML" + notes + "\n")});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              "0.000\t492.000\t4572\t260.98\n492.000\t600.000\t4572\t260.98\n");
}

TEST_F(TuneFiles, InteractiveModeReadsLinesFromStandardInput)
{
    program_result r = run_program(player, {}, "T250 L64 c\n;xyz\n?anything\nc;not shown\n\nnever read\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.out, std::string(hint) + prompt + prompt + prompt + help_text + prompt + prompt);

    // End of input ends the run with no newline after the last prompt.
    r = run_program(player, {}, "T250 L64 c");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(hint) + prompt + prompt);

    // A line of exactly 255 characters is played; the newline left over is an
    // empty line and ends the run. CR LF and Ctrl-Z work as in files.
    r = run_program(player, {}, "T250 L64 c" + std::string(245, ' ') + "\nc\n");
    EXPECT_EQ(r.out, std::string(hint) + prompt + prompt);
    r = run_program(player, {}, "?\r\n\x1A?\n");
    EXPECT_EQ(r.out, std::string(hint) + prompt + help_text + prompt);
}

TEST(RenderOptions, HelpVersionAndUsageErrors)
{
    program_result r = run_program(renderer, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "trilvox-render 1.6\n");
    r = run_program(renderer, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--events FILE"), std::string::npos);
    r = run_program(renderer, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("TUNEFILE is required"), std::string::npos);
    r = run_program(renderer, {"--bogus", "x"});
    EXPECT_EQ(r.status, 2);
}

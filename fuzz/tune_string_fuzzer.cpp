// Fuzz target: tune strings through play_tune on a freshly powered-on emulated
// PC, with the speaker log checked row by row as it is written.
//
// The input is up to eight tune strings separated by NUL bytes (so that state
// carried over from one string to the next is exercised too); each keeps its
// first 255 characters, as a line of the console or of a tune file would. Half
// of the runs (by the input's length) start just before midnight, so that the
// calibration sees the BIOS tick count restart.
// After every string the speaker must be off, and the time it took must stay
// within the bound below; after the run the speaker log must be well formed:
// rows in time order, each starting where the previous one ended, silent rows
// never empty nor two in a row, and the last row ending at the end of the run.
//
// The time bound. Emulated time passes only in read_ticks, 1/16 ms a call.
// - The calibration (first string of the run only) starts at time 0, reads
//   until the tick count changes (within one BIOS tick) and then until five
//   more ticks have passed: it ends within 6 ticks and 2 reads, and not before
//   5 ticks. It counts 4394 reads in five ticks, so loops_per_ms is 16 and
//   delay_ms(n) lasts exactly n ms from then on.
// - Nothing else costs time but delay_ms: commands and port writes are free.
// - A rest ('P' or 'R') is one delay_ms of a 16-bit duration: at most 65535 ms.
// - A note is a tone of s ms (a trill's steps add up to exactly s: each step is
//   at least 1 ms and never more than what remains), then its gap g. Both are
//   16-bit. The gap is at most a quarter of the last part d (styles 7/8, 3/4,
//   1/1; the 16-bit wrap of its numerator only makes it smaller), so it is at
//   most d and at most 16383 ms. A note without ties has s + g = d <= 65535.
//   With k >= 1 ties ('&') s wraps at 16 bits: s + g < 2 x 65535 <= (k+1) x
//   65535 for its k+1 characters (the letter and the '&'s).
// - Joined notes add their sounds and gaps in 16 bits and join only while the
//   gap is 0, so the first gap ends the joining: s <= 65535, g <= 16383, less
//   than 2 x 65535 for at least two letters.
// So each stretch of time is paid for by characters of its own among A-G, P, R
// (either case) and '&', at most 65535 ms each:
//   time(string) <= 65535 ms x (number of those characters), plus the
//   calibration on the first string of a run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulated_pc/emulated_pc.h"
#include "music/play_state.h"
#include "render/speaker_log.h"
#include "sound/pc_io.h"
#include "sound/sound.h"
#include "tools/fresh_run.h"

namespace {

constexpr size_t max_strings = 8;
constexpr size_t max_characters = 255;
constexpr uint64_t max_ms_per_character = 65535;
constexpr emulated_time read_cost = default_read_ticks_cost;
constexpr emulated_time calibration_min = 5 * time_units_per_bios_tick;
constexpr emulated_time calibration_max = 6 * time_units_per_bios_tick + 2 * read_cost;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "tune_string_fuzzer: %s %s\n", what, detail.c_str());
    std::abort();
}

// Checks the speaker log's rows as the log writes them: times in microseconds.
struct log_checker {
    std::string line;            // the row being written
    bool header_seen = false;    // the header line has gone by
    uint64_t end_us = 0;         // where the last row ended (0: the log's start)
    bool last_silent = false;    // the last row was a silent one
    uint64_t rows = 0;

    void reset() { *this = log_checker{}; }

    static uint64_t parse_ms(const char*& p, const std::string& row)
    {
        char* end = nullptr;
        unsigned long long whole = std::strtoull(p, &end, 10);
        if (end == p || *end != '.' || !(end[1] >= '0' && end[1] <= '9') ||
            !(end[2] >= '0' && end[2] <= '9') || !(end[3] >= '0' && end[3] <= '9'))
            fail("malformed time in log row", row);
        uint64_t us = whole * 1000 + uint64_t(end[1] - '0') * 100 + uint64_t(end[2] - '0') * 10 +
                      uint64_t(end[3] - '0');
        p = end + 4;
        return us;
    }

    void row(const std::string& row)
    {
        if (!header_seen) {
            if (row != "start_ms\tend_ms\tdivisor\thz") fail("bad log header", row);
            header_seen = true;
            return;
        }
        const char* p = row.c_str();
        uint64_t start = parse_ms(p, row);
        if (*p++ != '\t') fail("no tab after start", row);
        uint64_t end = parse_ms(p, row);
        if (*p++ != '\t') fail("no tab after end", row);
        char* after = nullptr;
        unsigned long divisor = std::strtoul(p, &after, 10);
        if (after == p || *after != '\t') fail("malformed divisor", row);
        p = after + 1;
        if (start != end_us) fail("row does not start where the last one ended", row);
        if (end < start) fail("row ends before it starts", row);
        if (divisor == 0) {
            if (std::strcmp(p, "0") != 0) fail("silent row with a frequency", row);
            if (end == start) fail("silent row of no length", row);
            if (last_silent) fail("two silent rows in a row", row);
        } else if (divisor > 65536 || *p == '0') {
            fail("bad divisor or frequency", row);
        }
        last_silent = divisor == 0;
        end_us = end;
        ++rows;
    }
};

log_checker checker;

ssize_t log_write(void*, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            checker.row(checker.line);
            checker.line.clear();
        } else {
            checker.line += data[i];
        }
    }
    return static_cast<ssize_t>(size);
}

// Characters that can pay for time: note letters, rest letters and ties.
uint64_t timed_characters(const char* text)
{
    uint64_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if ((c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g') || c == 'P' || c == 'p' || c == 'R' ||
            c == 'r' || c == '&')
            ++n;
    }
    return n;
}

bool speaker_sounding() { return (pc_control_port() & 3) == 3; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checker.reset();
    cookie_io_functions_t io{nullptr, log_write, nullptr, nullptr};
    std::FILE* out = fopencookie(nullptr, "w", io);
    if (out == nullptr) fail("fopencookie");
    pc_settings settings;
    if (size % 16 < 8) settings.start_tick = bios_ticks_per_day - 1 - size % 8;
    start_fresh_run(settings);
    emulated_time end = 0;
    emulated_time origin = 0;
    {
        speaker_log log(out);
        add_speaker_listener(&log);

        size_t at = 0;
        for (size_t n = 0; n < max_strings && at <= size; ++n) {
            char text[max_characters + 1];
            size_t length = 0;
            while (at < size && data[at] != 0) {
                if (length < max_characters) text[length++] = static_cast<char>(data[at]);
                ++at;
            }
            ++at;  // past the NUL
            text[length] = '\0';

            bool first = play_state.initialized == 0;
            emulated_time before = pc_now();
            play_tune(text);
            emulated_time spent = pc_now() - before;

            if (speaker_sounding()) fail("speaker left on after string", text);
            if (first) {
                emulated_time calibrated = calibration_end_time();
                if (calibrated == no_time || calibrated < calibration_min || calibrated > calibration_max)
                    fail("calibration out of its bounds");
                if (loops_per_ms != 16) fail("unexpected calibration result");
                spent -= calibrated;
            }
            emulated_time bound = max_ms_per_character * timed_characters(text) * time_units_per_ms;
            if (spent > bound)
                fail("string took longer than its characters allow:",
                     std::to_string(spent) + " > " + std::to_string(bound) + " units: " + text);
        }
        end = pc_now();
        origin = calibration_end_time();
        log.finish(end);
        reset_pc();  // the log goes out of scope: no listener may keep it
    }
    std::fclose(out);
    if (!checker.line.empty()) fail("log ends inside a row", checker.line);
    if (!checker.header_seen) fail("no log header");
    // The log's times are microseconds since the calibration, rounded to nearest.
    uint64_t end_us = ((end - origin) * 1000 + time_units_per_ms / 2) / time_units_per_ms;
    if (checker.end_us != end_us)
        fail("log does not reach the end of the run:",
             std::to_string(checker.end_us) + " us, run " + std::to_string(end_us) + " us");
    return 0;
}

// Fuzz target: a whole tune file through the file-mode front end (opening,
// text-mode reading, the 50000-byte limit, line splitting, comments, captions,
// help requests), with a recorder in place of the interpreter.
//
// The input is written to a file that run_player loads, as `trilvox FILE`
// would. Everything the front end writes is watched call by call, and every
// tune string it hands on is recorded. The check accounts for every byte of
// the text: the text after text-mode reading is cut into the lines the front
// end reads (through each newline, at most 255 bytes; a NUL ends what is
// visible of a line), and each line's visible bytes must come back as exactly
// the tune string handed on (or a help request), the comment mark, the caption
// written, and a dropped backslash-newline that keeps the caption's output line
// open; nothing may be written or played that the text does not hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/console.h"
#include "front/front.h"
#include "music/play_state.h"
#include "posix/console.h"

namespace {

constexpr size_t text_limit = 50000;
constexpr size_t line_limit = 255;
constexpr char ctrl_z = 0x1A;

[[noreturn]] void fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "tune_file_fuzzer: %s [%s]\n", what, detail.c_str());
    std::abort();
}

enum event_kind { output_event, error_event, tune_event };

struct event {
    event_kind kind;
    std::string text;
    bool operator==(const event&) const = default;
};

std::vector<event> events;       // what the front end did, in order
std::vector<event> help_events;  // what print_help writes
char dir_name[4096];             // a directory of its own for the tune file
char file_name[4200];            // the tune file the input goes to

void watch(text_stream stream, const char* text, size_t length)
{
    events.push_back({stream == standard_error ? error_event : output_event, std::string(text, length)});
}

// Text-mode reading: CR LF becomes LF, a lone CR stays, Ctrl-Z ends the text,
// and at most 50000 bytes are delivered.
std::string read_as_text(const uint8_t* data, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size && text.size() < text_limit; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == ctrl_z) break;
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
            c = '\n';
            ++i;
        }
        text += c;
    }
    return text;
}

// A caption's output: a backslash right before the final newline of `from`
// (the string starting at the comment mark, or the whole line) is dropped
// together with the newline.
std::string without_open_line_mark(const std::string& from)
{
    size_t n = from.size();
    if (n >= 2 && from[n - 1] == '\n' && from[n - 2] == '\\') return from.substr(0, n - 2);
    return from;
}

std::string printable(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    return out;
}

// What the front end must do with `text`, line by line.
std::vector<event> expected_events(const std::string& text)
{
    std::vector<event> expected;
    bool in_comment = false;  // the line goes on from a piece that is in a comment
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 0;
        while (length < line_limit && at + length < text.size()) {
            if (text[at + length++] == '\n') break;
        }
        std::string line = text.substr(at, length);
        at += length;
        bool cut = line.back() != '\n' && at < text.size();
        std::string visible = line.substr(0, std::strlen(line.c_str()));

        std::string tune;
        std::string mark;
        std::string caption;
        if (in_comment) {
            caption = without_open_line_mark(visible);
            expected.push_back({output_event, caption});
            in_comment = cut;
        } else {
            size_t mark_at = visible.find_first_of(";:");
            tune = visible.substr(0, mark_at);
            if (mark_at != std::string::npos) {
                mark = visible.substr(mark_at, 1);
                caption = without_open_line_mark(visible.substr(mark_at)).substr(1);
                expected.push_back({output_event, caption});
                in_comment = cut;
            }
            if (!tune.empty() && tune[0] == '?')
                expected.insert(expected.end(), help_events.begin(), help_events.end());
            else
                expected.push_back({tune_event, tune});
        }
        // Every visible byte is in the tune string, the mark or the caption,
        // or is the backslash-newline that keeps the output line open.
        std::string dropped = visible.substr(tune.size() + mark.size() + caption.size());
        if (tune + mark + caption + dropped != visible || !(dropped.empty() || dropped == "\\\n"))
            fail("line not accounted for", printable(visible));
    }
    return expected;
}

}  // namespace

// The recorder in place of the interpreter.
void play_tune(const char* text)
{
    size_t length = strnlen(text, tune_line_size);
    if (length >= tune_line_size) fail("tune string longer than 255 characters");
    events.push_back({tune_event, std::string(text, length)});
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::snprintf(dir_name, sizeof dir_name, "%s/tune_file_fuzzer.XXXXXX", tmp != nullptr ? tmp : P_tmpdir);
    if (mkdtemp(dir_name) == nullptr) fail("mkdtemp");
    std::snprintf(file_name, sizeof file_name, "%s/tune.mus", dir_name);
    std::atexit([] {
        unlink(file_name);
        rmdir(dir_name);
    });
    watch_console(watch);
    print_help();
    help_events = events;
    events.clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(file_name, "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        fail("can't write the tune file");

    events.clear();
    tune_text_count = 0;
    tune_text_position = 0;
    char program[] = "trilvox";
    char* argv[] = {program, file_name, nullptr};
    if (run_player(2, argv) != 0) fail("run_player failed");

    // The banner, the newline after loading, then the lines.
    if (events.size() < 2 || events[0].kind != error_event || events[0].text.size() != 80 ||
        events[0].text.compare(0, 12, "TRILVOX v1.6") != 0)
        fail("no banner");
    if (!(events[1] == event{output_event, "\n"})) fail("no newline after loading");

    std::string text = read_as_text(data, size);
    if (tune_text_count != text.size()) fail("text length", std::to_string(tune_text_count));
    if (std::memcmp(tune_text, text.data(), text.size()) != 0) fail("text differs");
    std::vector<event> expected = expected_events(text);
    size_t n = expected.size();
    if (events.size() - 2 != n) {
        fail("event count", std::to_string(events.size() - 2) + " written or played, " +
                                std::to_string(n) + " expected");
    }
    for (size_t i = 0; i < n; ++i) {
        const event& got = events[i + 2];
        if (!(got == expected[i]))
            fail("event differs", std::to_string(i) + ": got " + std::to_string(got.kind) + " '" +
                                      printable(got.text) + "', expected " +
                                      std::to_string(expected[i].kind) + " '" +
                                      printable(expected[i].text) + "'");
    }
    return 0;
}

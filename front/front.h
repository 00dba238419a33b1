// The front end: banner, interactive mode or file mode, lines, captions and
// the help summary. It hands every line that is not a help request to
// play_tune.
#pragma once

#include <cstdint>

constexpr uint16_t tune_text_size = 50000;  // bytes of a tune file that are used
constexpr int tune_line_size = 256;         // 255 characters and the NUL
constexpr int tune_path_size = 260;         // file name with extension and the NUL

extern char tune_text[tune_text_size];  // the tune file's text, filled once
extern uint16_t tune_text_count;        // valid bytes in tune_text
extern uint16_t tune_text_position;     // read position in tune_text
extern char tune_line[tune_line_size];  // the current line, NUL-terminated
extern char tune_path[tune_path_size];  // the file name with the default extension

// The program: `program [tunefile]`, only the first argument used. Returns
// the exit status of a normal end (0); a tune file that cannot be opened ends
// the run with status 3 instead.
int run_player(int argc, char* argv[]);

// Builds `name` into tune_path with `ext` appended when the name's last path
// component has no extension (a bare trailing '.' counts as one). Returns 0,
// or 1 when the result does not fit into tune_path (tune_path is then empty).
int apply_default_extension(const char* name, const char* ext);

// Opens the tune file (as typed, then with ".MUS") and loads its text into
// tune_text. Returns 0, or 1 after the "can't open" message.
int load_tune_file(const char* name);

// Copies the next line of tune_text into tune_line, newline included. A line
// longer than 255 characters comes in pieces of 255 (`cut` tells that more of
// the line follows); the last line may lack its newline. Returns 0 at the end.
int read_file_line(bool& cut);

// Writes the language summary to standard output.
void print_help();

// The console and file services the front end uses: the DOS text streams and
// text-mode files, as a small layer that each platform provides (POSIX on
// Linux, INT 21h on DOS).
//
// Text mode means: CR LF pairs read as one LF, a CR not followed by LF is
// kept, and a Ctrl-Z (1Ah) ends the text.
#pragma once

#include <cstdint>

enum text_stream { standard_output, standard_error };

// Formatted write. The front end uses only "%s", "%c" and field widths
// ("%68s", "%18c"). A write to a terminal shows at once.
void write_text(text_stream stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads one line from standard input in text mode, as the standard line read
// does: at most size-1 bytes, up to and including the newline, NUL-terminated.
// Returns 0 at end of input or on a read error, 1 otherwise.
int read_console_line(char* buffer, int size);

// Opens a file in text mode for reading. Returns a handle, or -1 when it
// cannot be opened (a directory is never opened as a text file).
int open_text_file(const char* name);

// Reads up to `size` bytes of text (after the text-mode translation) in one
// go; stops early at a Ctrl-Z, the end of the file or a read error, and never
// reads the file past what `size` needs. Returns the count delivered.
uint16_t read_text_file(int file, char* buffer, uint16_t size);

void close_text_file(int file);

// Ends the run abnormally: writes "\r\nabnormal program termination\r\n" to
// standard error and exits with status 3.
[[noreturn]] void terminate_abnormally();

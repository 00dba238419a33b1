// The front end's console and file services over POSIX: DOS text-mode
// semantics (CR LF read as LF, Ctrl-Z ends the text) on byte streams.
#include "posix/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "front/console.h"

namespace {

constexpr int ctrl_z = 0x1A;  // DOS end-of-text mark

bool output_to_error = false;
bool console_ended = false;  // a Ctrl-Z or the end of standard input was seen

FILE* stream_file(text_stream stream)
{
    return (stream == standard_error || output_to_error) ? stderr : stdout;
}

// One byte of standard input in text mode, or EOF.
int read_console_byte()
{
    if (console_ended) return EOF;
    int c = getchar();
    if (c == '\r') {
        int next = getchar();
        if (next == '\n')
            c = '\n';
        else if (next != EOF)
            ungetc(next, stdin);
    }
    if (c == EOF || c == ctrl_z) {
        console_ended = true;
        return EOF;
    }
    return c;
}

}  // namespace

void route_standard_output_to_error(bool on) { output_to_error = on; }

void write_text(text_stream stream, const char* format, ...)
{
    FILE* file = stream_file(stream);
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    if (file == stderr || isatty(fileno(file))) std::fflush(file);
}

int read_console_line(char* buffer, int size)
{
    int n = 0;
    while (n < size - 1) {
        int c = read_console_byte();
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n > 0;
}

int open_text_file(const char* name)
{
    int file;
    do {
        file = open(name, O_RDONLY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return -1;
    struct stat info;
    if (fstat(file, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(file);
        return -1;
    }
    return file;
}

uint16_t read_text_file(int file, char* buffer, uint16_t size)
{
    unsigned char raw[4096];
    uint16_t count = 0;
    bool pending_cr = false;  // a CR whose next byte decides what it becomes
    while (count < size) {
        ssize_t got = read(file, raw, sizeof raw < size - count + 1u ? sizeof raw : size - count + 1u);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or a read error: keep what was read
        for (ssize_t i = 0; i < got && count < size; ++i) {
            unsigned char c = raw[i];
            if (pending_cr) {
                pending_cr = false;
                if (c == '\n') {
                    buffer[count++] = '\n';
                    continue;
                }
                buffer[count++] = '\r';
                if (count == size) break;
            }
            if (c == ctrl_z) return count;
            if (c == '\r')
                pending_cr = true;
            else
                buffer[count++] = static_cast<char>(c);
        }
    }
    if (pending_cr && count < size) buffer[count++] = '\r';
    return count;
}

void close_text_file(int file) { close(file); }

void terminate_abnormally()
{
    std::fflush(stdout);
    std::fputs("\r\nabnormal program termination\r\n", stderr);
    std::fflush(stderr);
    std::exit(3);
}

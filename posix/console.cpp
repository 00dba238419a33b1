// The front end's console and file services over POSIX: DOS text-mode
// semantics (CR LF read as LF, Ctrl-Z ends the text) on byte streams.
#include "posix/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/console.h"

namespace {

constexpr int ctrl_z = 0x1A;  // DOS end-of-text mark

bool output_to_error = false;
bool console_ended = false;  // a Ctrl-Z or the end of standard input was seen
console_watcher watcher = nullptr;  // takes the writes instead of the streams

bool output_failure_told = false;  // a failed standard output has ended the run

// Standard output cannot be written: a reader that went away (EPIPE) ends the
// run without a word; any other failure (closed, disk full, I/O error) with
// one line on standard error, with the reason when it is known (error not 0).
// Returns the exit status.
int tell_failed_output(int error)
{
    output_failure_told = true;
    if (error == EPIPE) return broken_pipe_status;
    std::fprintf(stderr, "%s: can't write to standard output%s%s\n", program_invocation_short_name,
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return failed_output_status;
}

// Why an earlier write failed, when stdio no longer says: a pipe without a
// reader is EPIPE; otherwise 0, unknown.
int earlier_output_error()
{
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return 0;
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0 ? EPIPE : 0;
}


// The last handler to run at exit: output still buffered at the end of the run
// may fail to go out too (a full disk, a reader gone), which counts the same.
void check_output_at_exit()
{
    if (output_failure_told) return;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    _exit(tell_failed_output(errno != 0 ? errno : earlier_output_error()));
}

// Before main: a standard descriptor that is closed is held by /dev/null,
// opened so that the use it had fails as before (reads from standard input,
// writes to standard output and error give EBADF). A file the program opens
// then cannot take its number and receive the captions. A closed standard
// output is made unbuffered, so that the first write finds it closed and not
// the end of the run. SIGPIPE is ignored: a reader that goes away shows as a
// failed write (EPIPE) that ends the run through exit.
bool prepare_standard_streams()
{
    const int wrong_way[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", wrong_way[fd]);  // the lowest free number: fd
        if (held > fd) {
            dup2(held, fd);
            close(held);
        }
        if (fd == 1) std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(check_output_at_exit);
    return true;
}

const bool standard_streams_prepared = prepare_standard_streams();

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

// Through exit, so that exit handlers run (and shut audio down).
void end_run_for_failed_output(int error)
{
    std::exit(tell_failed_output(error != 0 ? error : earlier_output_error()));
}

void watch_console(console_watcher w) { watcher = w; }

void write_text(text_stream stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (watcher != nullptr) {
        char text[1024];  // the front end writes at most a 255-byte caption at once
        int length = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (length >= 0) watcher(stream, text, length < int{sizeof text} ? size_t(length) : sizeof text - 1);
        return;
    }
    FILE* file = stream_file(stream);
    errno = 0;
    int written = std::vfprintf(file, format, args);
    va_end(args);
    if (written >= 0 && (file == stderr || isatty(fileno(file)))) written = std::fflush(file);
    while (std::ferror(file) && errno == EINTR) {  // a signal came in: the text is still buffered
        std::clearerr(file);
        written = std::fflush(file);
    }
    if (written >= 0 && !std::ferror(file)) return;
    if (file == stdout) end_run_for_failed_output(errno);
    std::clearerr(file);  // nothing is left to tell of a failing standard error
}

namespace {

console_wait_hook wait_hook = nullptr;

}  // namespace

void on_console_wait(console_wait_hook hook) { wait_hook = hook; }

int read_console_line(char* buffer, int size)
{
    if (wait_hook != nullptr) wait_hook();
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

// The front end's console and file services over DOS (INT 21h): standard
// input, output and error as text streams, tune files in text mode, and the
// abnormal end of a run.
//
// Text mode: a written LF goes out as CR LF; a read CR LF pair comes in as one
// LF, a CR not followed by LF is kept, and a Ctrl-Z ends the text.
#include <cstdarg>

#include "dos/dos_services.h"
#include "front/console.h"

namespace {

constexpr char ctrl_z = 0x1A;  // DOS end-of-text mark

// --- Output --------------------------------------------------------------

// One formatted write gathers here and goes to DOS at its end (or when the
// buffer fills), so every write_text call reaches the screen at once.
struct output_buffer {
    uint16_t handle;  // DOS handle written to
    uint16_t used;    // bytes in `bytes`
    char bytes[128];  // text with its line ends already CR LF
};

void flush(output_buffer& out)
{
    if (out.used != 0) dos_write(out.handle, out.bytes, out.used);  // never 0: that truncates a file
    out.used = 0;
}

void put_raw(output_buffer& out, char c)
{
    if (out.used == sizeof out.bytes) flush(out);
    out.bytes[out.used++] = c;
}

void put(output_buffer& out, char c)
{
    if (c == '\n') put_raw(out, '\r');
    put_raw(out, c);
}

// A field of `width` columns: `length` characters of `text`, right-justified
// (left-justified when `left`).
void put_field(output_buffer& out, const char* text, uint16_t length, uint16_t width, bool left)
{
    uint16_t pad = width > length ? static_cast<uint16_t>(width - length) : 0;
    if (!left)
        for (uint16_t i = 0; i < pad; ++i) put(out, ' ');
    for (uint16_t i = 0; i < length; ++i) put(out, text[i]);
    if (left)
        for (uint16_t i = 0; i < pad; ++i) put(out, ' ');
}

uint16_t text_length(const char* s)
{
    uint16_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// --- Input ---------------------------------------------------------------

// Standard input, read ahead in blocks. From the console DOS hands over at
// most the line typed so far; from a redirected file, what there is.
struct input_buffer {
    uint16_t used;      // bytes in `bytes`
    uint16_t position;  // next byte of `bytes` to hand out
    bool ended;         // end of input, a read error or a Ctrl-Z was met
    char bytes[128];
};

input_buffer console_input;

// The next raw byte of standard input, or -1 at its end.
int next_input_byte()
{
    input_buffer& in = console_input;
    if (in.ended) return -1;
    if (in.position == in.used) {
        int32_t got = dos_read(standard_input_handle, in.bytes, sizeof in.bytes);
        if (got <= 0) {
            in.ended = true;
            return -1;
        }
        in.used = static_cast<uint16_t>(got);
        in.position = 0;
    }
    return static_cast<unsigned char>(in.bytes[in.position++]);
}

// The next byte of standard input in text mode, or -1 at its end.
int next_console_byte()
{
    int c = next_input_byte();
    if (c == '\r') {
        int next = next_input_byte();
        if (next == '\n')
            c = '\n';
        else if (next != -1)
            --console_input.position;  // not part of the pair: it is read next time
    }
    if (c == ctrl_z) {
        console_input.ended = true;
        return -1;
    }
    return c;
}

}  // namespace

void write_text(text_stream stream, const char* format, ...)
{
    output_buffer out;
    out.handle = stream == standard_error ? standard_error_handle : standard_output_handle;
    out.used = 0;

    va_list args;
    va_start(args, format);
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(out, *f);
            continue;
        }
        bool left = *++f == '-';
        if (left) ++f;
        uint16_t width = 0;
        while (*f >= '0' && *f <= '9') width = static_cast<uint16_t>(width * 10 + (*f++ - '0'));
        switch (*f) {
        case 's': {
            const char* s = va_arg(args, const char*);
            put_field(out, s, text_length(s), width, left);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            put_field(out, &c, 1, width, left);
            break;
        }
        case '%':
            put(out, '%');
            break;
        default:  // not a format the program uses: written as it stands
            put(out, '%');
            if (*f == '\0') --f;
            else put(out, *f);
            break;
        }
    }
    va_end(args);
    flush(out);
}

int read_console_line(char* buffer, int size)
{
    int n = 0;
    while (n < size - 1) {
        int c = next_console_byte();
        if (c == -1) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n > 0;
}

int open_text_file(const char* name)
{
    // DOS itself refuses to open a directory; some emulated drives do not.
    uint16_t attributes;
    if (call_dos(dos_file_attributes << 8, 0, 0, name, &attributes) >= 0 &&
        (attributes & dos_directory_attribute) != 0)
        return -1;
    int32_t handle = call_dos(dos_open_file << 8 | dos_read_only, 0, 0, name);
    return handle < 0 ? -1 : static_cast<int>(handle);
}

uint16_t read_text_file(int file, char* buffer, uint16_t size)
{
    uint16_t handle = static_cast<uint16_t>(file);
    uint16_t count = 0;       // bytes delivered into buffer
    bool pending_cr = false;  // the last byte read was a CR, not yet delivered
    while (count < size) {
        if (pending_cr) {
            // The byte after a CR decides what the CR becomes.
            char next;
            pending_cr = false;
            if (dos_read(handle, &next, 1) != 1) {
                buffer[count++] = '\r';
                break;
            }
            if (next == '\n') {
                buffer[count++] = '\n';
                continue;
            }
            buffer[count++] = '\r';
            if (count == size || next == ctrl_z) break;
            if (next == '\r')
                pending_cr = true;
            else
                buffer[count++] = next;
            continue;
        }
        // Read straight into the buffer and translate in place: the text
        // only shrinks, so `out` never passes `in`. Every raw byte yields at
        // most one byte, so size - count raw bytes never overfill the buffer.
        int32_t got = dos_read(handle, buffer + count, static_cast<uint16_t>(size - count));
        if (got <= 0) break;  // end of file, or a read error: keep what was read
        char* out = buffer + count;
        const char* in = out;
        const char* end = in + got;
        while (in < end) {
            char c = *in++;
            if (c == ctrl_z) return static_cast<uint16_t>(out - buffer);
            if (c == '\r') {
                if (in == end) {
                    pending_cr = true;
                    break;
                }
                if (*in == '\n') {
                    c = '\n';
                    ++in;
                }
            }
            *out++ = c;
        }
        count = static_cast<uint16_t>(out - buffer);
    }
    return count;
}

void close_text_file(int file)
{
    call_dos(dos_close_file << 8, static_cast<uint16_t>(file), 0, nullptr);
}

void terminate_abnormally()
{
    static const char message[] = "\r\nabnormal program termination\r\n";
    dos_write(standard_error_handle, message, sizeof message - 1);
    dos_exit(3);
}

// Tune sources: the tune file's text and the lines taken from it, and the
// default extension of tune file names.
#include <cstring>

#include "front/console.h"
#include "front/front.h"

char tune_text[tune_text_size];
uint16_t tune_text_count;
uint16_t tune_text_position;
char tune_line[tune_line_size];
char tune_path[tune_path_size];

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int apply_default_extension(const char* name, const char* ext)
{
    size_t length = std::strlen(name);
    // Drive ("A:"), directory (through the last '\' or '/'), then base name and
    // extension (from the last '.' of what remains).
    size_t file_start = (length >= 2 && name[1] == ':') ? 2 : 0;
    for (size_t i = file_start; i < length; ++i)
        if (is_separator(name[i])) file_start = i + 1;
    bool has_extension = std::strchr(name + file_start, '.') != nullptr;

    size_t total = length + (has_extension ? 0 : std::strlen(ext));
    if (total >= sizeof tune_path) {
        tune_path[0] = '\0';
        return 1;
    }
    std::memcpy(tune_path, name, length);
    if (!has_extension) std::memcpy(tune_path + length, ext, std::strlen(ext));
    tune_path[total] = '\0';
    return 0;
}

int read_file_line(bool& cut)
{
    if (tune_text_position >= tune_text_count) return 0;
    int n = 0;
    while (n < tune_line_size - 1 && tune_text_position < tune_text_count) {
        char c = tune_text[tune_text_position++];
        tune_line[n++] = c;
        if (c == '\n') break;
    }
    tune_line[n] = '\0';
    cut = tune_line[n - 1] != '\n' && tune_text_position < tune_text_count;
    return 1;
}

int load_tune_file(const char* name)
{
    int file = open_text_file(name);
    if (file < 0) {
        if (apply_default_extension(name, ".MUS") != 0) {
            // Too long to take the extension: the name as typed is the one that failed.
            write_text(standard_error, "abort: can't open file %s\n", name);
            return 1;
        }
        file = open_text_file(tune_path);
        if (file < 0) {
            write_text(standard_error, "abort: can't open file %s\n", tune_path);
            return 1;
        }
    }
    tune_text_count = read_text_file(file, tune_text, tune_text_size);
    tune_text_position = 0;
    close_text_file(file);
    return 0;
}

// The entry point of the player: banner, interactive or file mode, the main
// loop over lines, captions and comments.
#include <cstring>

#include "front/console.h"
#include "front/front.h"
#include "music/play_state.h"

namespace {

// Right-justified in 68 columns after the 12-column title: an 80-column banner.
const char notice_text[] = "Copyright (c) 2026 the TRILVOX developers";

// The first ';' or ':' of the line, whichever comes first; nullptr if neither.
char* find_comment_mark(char* line)
{
    char* mark = line;
    while (*mark != '\0' && *mark != ';' && *mark != ':') ++mark;
    return *mark != '\0' ? mark : nullptr;
}

// Writes a caption: `text` is the caption and `from` the string the backslash
// test looks at (the comment mark onwards). A backslash just before the final
// newline is dropped with the newline, keeping the output line open.
void write_caption(char* from, const char* text)
{
    size_t length = std::strlen(from);
    if (length >= 2 && from[length - 1] == '\n' && from[length - 2] == '\\')
        from[length - 2] = '\0';
    write_text(standard_output, "%s", text);
}

// Obtains the next interactive line. Returns 0 at end of input or an empty line.
int read_interactive_line()
{
    write_text(standard_output, "\ntune string: ");
    if (read_console_line(tune_line, tune_line_size) == 0) return 0;
    return tune_line[0] != '\n';
}

}  // namespace

int run_player(int argc, char* argv[])
{
    write_text(standard_error, "TRILVOX v1.6%68s", notice_text);

    bool file_mode = argc > 1;
    if (file_mode) {
        if (load_tune_file(argv[1]) != 0) terminate_abnormally();
        write_text(standard_output, "\n");
    } else {
        write_text(standard_output,
                   "\nFor help with the music language, type a ? and press the Enter key.\n");
    }

    // A file line longer than tune_line comes in pieces; once one piece of it
    // is in a comment, the pieces after it are caption text, not music.
    bool in_comment = false;
    for (;;) {
        bool line_continues = false;
        if (file_mode ? read_file_line(line_continues) == 0 : read_interactive_line() == 0)
            break;
        if (in_comment) {
            write_caption(tune_line, tune_line);
            in_comment = line_continues;
            continue;
        }

        char* mark = find_comment_mark(tune_line);
        if (mark != nullptr) {
            if (file_mode) write_caption(mark, mark + 1);
            *mark = '\0';
            in_comment = line_continues;
        }
        if (tune_line[0] == '?')
            print_help();
        else
            play_tune(tune_line);
    }
    return 0;
}

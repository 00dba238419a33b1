// The tune-string interpreter: one pass over the string, one switch on the
// character, one short reader per command.
#include "music/cursor.h"
#include "music/play_state.h"
#include "sound/sound.h"

namespace {

// O: octave 0..10; a larger number is consumed and ignored.
void read_octave_command(const char*& cursor)
{
    uint16_t n = read_number(cursor);
    if (n <= 10) play_state.octave = static_cast<int16_t>(n);
}

// T: tempo, taken as it stands (0 included).
void read_tempo_command(const char*& cursor)
{
    play_state.tempo = read_number(cursor);
}

void set_style(uint16_t num, uint16_t den)
{
    play_state.style_num = num;
    play_state.style_den = den;
}

// M: the letter after it picks the articulation. An unknown letter (or the
// end of the string) is left to be dispatched on its own.
void read_style_command(const char*& cursor)
{
    char c = fold_case(*cursor++);
    switch (c) {
    case 'B':
    case 'F':
        break;
    case 'L':
        set_style(1, 1);
        play_state.phrase_left = 0;
        break;
    case 'N':
        set_style(7, 8);
        play_state.phrase_left = 0;
        break;
    case 'S':
        set_style(3, 4);
        play_state.phrase_left = 0;
        break;
    case 'P': {
        uint16_t n = read_number(cursor);
        if (n == 0) n = 2;
        set_style(1, 1);
        play_state.phrase_left = static_cast<int16_t>(n - 1);
        break;
    }
    default:
        --cursor;
        break;
    }
}

}  // namespace

int read_key_command(const char*& cursor)
{
    uint16_t d = static_cast<uint16_t>(static_cast<unsigned char>(*cursor) - '0');
    if (d > 7) return 1;
    ++cursor;
    if (d == 0) {
        char c = *cursor;
        if (c == '#' || c == '+' || c == '-' || c == '/') ++cursor;
        set_key_signature(0, 0);
        return 0;
    }
    char c = *cursor;
    if (c == '#' || c == '+') {
        ++cursor;
        set_key_signature(d, '#');
        return 0;
    }
    if (c == '-') {
        ++cursor;
        set_key_signature(d, '-');
        return 0;
    }
    return 1;
}

int read_length_command(const char*& cursor)
{
    uint16_t length = 0;
    uint16_t dots = 0;
    if (read_time_value(cursor, length, dots) != 0 || length == 0) return 1;
    play_state.note_length = length;
    play_state.note_dots = dots;
    return 0;
}

int play_rest(const char*& cursor)
{
    uint16_t length = play_state.note_length;
    uint16_t dots = play_state.note_dots;
    if (read_time_value(cursor, length, dots) != 0) return 1;
    delay_ms(note_duration_ms(length, dots));
    return 0;
}

void play_tune(const char* text)
{
    if (play_state.initialized == 0) {
        reset_play_state();
        delay_ms(0);  // calibrates now, while the speaker is silent
    }
    const char* cursor = text;
    while (*cursor != '\0') {
        char c = fold_case(*cursor++);
        switch (c) {
        case '<':
        case 'V':
            play_state.octave = static_cast<int16_t>(play_state.octave - 1);
            break;
        case '>':
        case '^':
            play_state.octave = static_cast<int16_t>(play_state.octave + 1);
            break;
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'E':
        case 'F':
        case 'G':
            --cursor;
            play_note(cursor);
            break;
        case 'K':
            read_key_command(cursor);
            break;
        case 'L':
            read_length_command(cursor);
            break;
        case 'M':
            read_style_command(cursor);
            break;
        case 'O':
            read_octave_command(cursor);
            break;
        case 'P':
        case 'R':
            play_rest(cursor);
            break;
        case 'T':
            read_tempo_command(cursor);
            break;
        case '~':
            play_state.trill_pending = 1;
            break;
        default:  // space, other white space and anything unknown
            break;
        }
    }
}

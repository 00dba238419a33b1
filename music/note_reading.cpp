// Note reading: letter, accidental, time value and ties to frequency, sound
// time and articulation gap.
#include "music/cursor.h"
#include "music/play_state.h"

namespace {

// Semitone of each natural letter A..G within its octave (C = 0).
const uint16_t letter_semitone[7] = {9, 11, 0, 2, 4, 5, 7};

// Hertz of the twelve semitones of octave 10: equal temperament around
// A = 56320 Hz (440 Hz x 128), each rounded to the nearest hertz.
const uint16_t pitch_table[12] = {33488, 35479, 37589, 39824, 42192, 44701,
                                  47359, 50175, 53159, 56320, 59669, 63217};

}  // namespace

uint16_t note_frequency(uint16_t note_number)
{
    uint16_t semitone = note_number % 12;
    uint16_t oct = note_number / 12;
    uint16_t f = pitch_table[semitone];
    if (oct < 10) f = static_cast<uint16_t>(f >> (10 - oct));
    return f;
}

const char* read_note(const char* cursor, uint16_t& frequency, uint16_t& sound_ms,
                      uint16_t& gap_ms)
{
    char letter = fold_case(*cursor);
    if (letter < 'A' || letter > 'G') {
        frequency = 0;
        return cursor;
    }
    ++cursor;
    int i = letter - 'A';

    uint16_t n = static_cast<uint16_t>(play_state.octave * 12 + letter_semitone[i]);
    switch (*cursor) {
    case '#':
    case '+':
        n = static_cast<uint16_t>(n + 1);
        ++cursor;
        break;
    case '-':
        n = static_cast<uint16_t>(n - 1);
        ++cursor;
        break;
    case 'X':
    case 'x':
        n = static_cast<uint16_t>(n + 2);
        ++cursor;
        break;
    case '_':
        n = static_cast<uint16_t>(n - 2);
        ++cursor;
        break;
    case '/':
        ++cursor;
        break;
    default:
        n = static_cast<uint16_t>(n + play_state.accidental[i]);
        break;
    }
    frequency = note_frequency(n);

    // Tied parts add up in full; the last one is kept apart for the gap.
    uint16_t total = 0;
    uint16_t d;
    for (;;) {
        uint16_t length = play_state.note_length;
        uint16_t dots = play_state.note_dots;
        read_time_value(cursor, length, dots);  // a third dot just stays in the text
        d = note_duration_ms(length, dots);
        if (*cursor != '&') break;
        ++cursor;
        total = static_cast<uint16_t>(total + d);
    }

    uint16_t num = play_state.style_num;
    uint16_t den = play_state.style_den;
    if (den == 0) den = 1;  // styles are 7/8, 3/4 or 1/1; never divide by 0
    uint16_t numerator = static_cast<uint16_t>(static_cast<uint16_t>(den - num) * d + den / 2);
    gap_ms = static_cast<uint16_t>(numerator / den);
    sound_ms = static_cast<uint16_t>(total + d - gap_ms);
    return cursor;
}

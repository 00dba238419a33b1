// Time values (length number and dots) and their durations in milliseconds.
#include "music/play_state.h"
#include "music/cursor.h"

namespace {

const uint32_t dot_numerator[3] = {1, 3, 7};
const uint32_t dot_denominator[3] = {1, 2, 4};

// A whole note at one quarter note per minute: 4 x 60000 ms.
constexpr uint32_t whole_note_at_tempo_1 = 240000;

}  // namespace

int read_time_value(const char*& cursor, uint16_t& length, uint16_t& dots)
{
    uint16_t n = read_number(cursor);
    if (n != 0) {
        length = n;
        dots = 0;
    }
    uint16_t count = 0;
    while (count < 2 && *cursor == '.') {
        ++cursor;
        ++count;
    }
    int error = (count == 2 && *cursor == '.') ? 1 : 0;
    if (count >= 1) dots = count;
    return error;
}

uint16_t note_duration_ms(uint16_t length, uint16_t dots)
{
    if (dots > 2) dots = 2;  // dots come only from read_time_value: 0..2
    uint32_t num = dot_numerator[dots];
    uint32_t den = dot_denominator[dots];
    uint32_t divisor = den * length * play_state.tempo;  // wraps modulo 2^32
    if (divisor == 0) return 0;                          // tempo 0: no time at all
    return static_cast<uint16_t>((whole_note_at_tempo_1 * num + divisor / 2) / divisor);
}

// The performance state record, its defaults and the key signature.
#include "music/play_state.h"

play_state_record play_state;

const int16_t sharp_order[7] = {5, 2, 6, 3, 0, 4, 1};
const int16_t flat_order[7] = {1, 4, 0, 3, 6, 2, 5};

void reset_play_state()
{
    set_key_signature(0, 0);
    play_state.tempo = 100;
    play_state.octave = 3;
    play_state.style_num = 7;
    play_state.style_den = 8;
    play_state.phrase_left = 0;
    play_state.note_length = 4;
    play_state.note_dots = 0;
    play_state.trill_pending = 0;
    play_state.initialized = 1;
}

void set_key_signature(uint16_t count, char sign)
{
    for (int16_t& a : play_state.accidental) a = 0;
    if (count > 7) count = 7;  // callers pass 0..7; never index past the tables
    for (uint16_t i = 0; i < count; ++i) {
        if (sign == '#')
            play_state.accidental[sharp_order[i]] = 1;
        else
            play_state.accidental[flat_order[i]] = -1;
    }
}

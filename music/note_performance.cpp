// Note performance: phrases, trills and the joining of notes into one tone.
#include "music/play_state.h"
#include "sound/sound.h"

namespace {

// Largest frequency that fits in 16 bits: the whole tone above 58386 Hz and up
// does not, and a trill there alternates with this (inaudible) pitch instead.
constexpr uint32_t highest_frequency = 65535;

// One note of a running phrase has been played: back to normal style at 0.
void phrase_step()
{
    if (play_state.phrase_left > 0) {
        --play_state.phrase_left;
        if (play_state.phrase_left == 0) {
            play_state.style_num = 7;
            play_state.style_den = 8;
            play_state.phrase_left = 0;
        }
    }
}

// The whole tone (ratio 1.12246) above f, rounded to the nearest hertz.
uint16_t whole_tone_above(uint16_t f)
{
    uint32_t upper = (static_cast<uint32_t>(f) * 56123u + 25000u) / 50000u;
    return static_cast<uint16_t>(upper > highest_frequency ? highest_frequency : upper);
}

// Alternates the upper whole tone and f in steps of a thirty-second note,
// starting above, for `sound_ms` in all. A step that rounds to 0 ms (tempo 0
// or above 15000) becomes 1 ms, the shortest wait there is.
void play_trill(uint16_t f, uint16_t sound_ms)
{
    uint16_t step = note_duration_ms(32, 0);
    if (step == 0) step = 1;
    uint16_t upper = whole_tone_above(f);
    uint16_t pitch = upper;
    uint16_t remaining = sound_ms;
    while (remaining > 0) {
        if (remaining < step) step = remaining;
        tone(pitch, step);
        remaining = static_cast<uint16_t>(remaining - step);
        pitch = (pitch == upper) ? f : upper;
    }
    play_state.trill_pending = 0;
}

}  // namespace

void play_note(const char*& cursor)
{
    uint16_t f = 0;
    uint16_t s = 0;
    uint16_t g = 0;
    const char* p = read_note(cursor, f, s, g);
    phrase_step();

    if (play_state.trill_pending != 0) {
        play_trill(f, s);
    } else {
        while (g == 0) {
            uint16_t f2 = 0;
            uint16_t s2 = 0;
            uint16_t g2 = 0;
            const char* p2 = read_note(p, f2, s2, g2);
            if (f2 != f) break;  // no note there, or another pitch
            s = static_cast<uint16_t>(s + s2);
            g = static_cast<uint16_t>(g + g2);
            p = p2;
            phrase_step();
        }
        tone(f, s);
    }
    if (g > 0) delay_ms(g);
    cursor = p;
}

// The music language: performance state, tune-string interpreter, time
// values, note reading and note performance.
//
// Everything a tune string can change lives in the one record `play_state`.
// It starts zeroed; the first `play_tune` applies the defaults and from then
// on nothing resets it, so every command lasts for the rest of the run.
//
// Arithmetic is fixed-width on purpose: numbers, lengths, tempi, frequencies
// and durations are 16-bit and wrap; products and quotients of durations are
// 32-bit. Nothing here allocates.
#pragma once

#include <cstdint>

struct play_state_record {
    int16_t initialized;    // 1 once reset_play_state has applied the defaults
    int16_t accidental[7];  // key signature per letter A=0..G=6: +1 sharp, -1 flat
    int16_t octave;         // current octave, 3 holds middle C; may leave 0..10
    uint16_t note_length;   // default length n: a 1/n note
    uint16_t note_dots;     // dots of the default length, 0..2
    uint16_t tempo;         // quarter notes per minute
    int16_t trill_pending;  // 1: the next note played is a trill
    uint16_t style_num;     // sounding fraction of a note's last part:
    uint16_t style_den;     //   7/8 normal, 3/4 staccato, 1/1 legato
    int16_t phrase_left;    // notes left before a phrase returns to normal style
};

extern play_state_record play_state;

// Letter indexes (A=0 .. G=6) in the order a key signature alters them.
extern const int16_t sharp_order[7];  // F C G D A E B
extern const int16_t flat_order[7];   // B E A D G C F

// Defaults: no key, T100, O3, normal style, no phrase, L4, no dots, no trill.
void reset_play_state();

// Clears the key, then gives the first `count` (0..7) letters of sharp_order
// +1 when `sign` is '#', else the first `count` letters of flat_order -1.
void set_key_signature(uint16_t count, char sign);

// Plays one NUL-terminated tune string from start to end. The first call of
// the run applies the defaults and calibrates the delay before anything sounds.
void play_tune(const char* text);

// Command readers. Each starts after its command letter, moves the cursor past
// what it consumed (also when it rejects), and returns 0 accepted, 1 rejected.
int read_key_command(const char*& cursor);     // K0..K7 with '#', '+', '-' or '/'
int read_length_command(const char*& cursor);  // L: default length and dots
int play_rest(const char*& cursor);            // P, R: a timed silence

// Reads the optional number and dots at the cursor. `length` and `dots` come in
// as the values that apply when the text gives none and go out as read. A
// number other than 0 cancels the dots passed in. Returns 1 only on a third dot,
// which is left unconsumed; the first two dots are still counted.
int read_time_value(const char*& cursor, uint16_t& length, uint16_t& dots);

// Milliseconds of a 1/length note with `dots` at the current tempo, rounded to
// nearest (half up), low 16 bits. A zero divisor (tempo 0, or the one product
// that wraps to 0) gives 0 ms.
uint16_t note_duration_ms(uint16_t length, uint16_t dots);

// Hertz of note number octave*12+semitone, taken as unsigned: the octave-10
// table entry shifted right by 10-octave, unshifted from octave 10 up.
uint16_t note_frequency(uint16_t note_number);

// Reads one note (letter, accidental, time value, ties) at `cursor` and returns
// the position after it. Not on a letter A-G: frequency 0, nothing consumed,
// sound_ms and gap_ms untouched. The articulation gap comes off the last tied
// part only. Changes nothing in play_state.
const char* read_note(const char* cursor, uint16_t& frequency, uint16_t& sound_ms,
                      uint16_t& gap_ms);

// Plays the note at the cursor (which stands on A-G): a trill if one is
// pending, otherwise one tone joined with directly following notes of the same
// pitch while the gap is 0; then the gap in silence. Counts phrases down.
void play_note(const char*& cursor);

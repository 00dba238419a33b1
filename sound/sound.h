// Speaker and timing: the calibrated millisecond delay and the tone generator.
//
// All timing is a busy wait that counts reads of the BIOS tick count; a
// one-time calibration against that same count measures how many reads make a
// millisecond. Tones are square waves from timer counter 2, gated onto the
// speaker through port 61h.
#pragma once

#include <cstdint>

// Tick-count reads per millisecond; 0 until the delay has been calibrated (and
// for good on a machine too slow for 138 reads in five ticks).
extern uint32_t loops_per_ms;

// Waits `ms` milliseconds: ms x loops_per_ms reads of the tick count, the
// product wrapping in 32 bits. Calibrates first while loops_per_ms is 0, so
// delay_ms(0) calibrates and returns.
void delay_ms(uint16_t ms);

// Counts tick-count reads over five whole BIOS ticks (about 274.6 ms) and sets
// loops_per_ms to that count / 275, rounded. Takes five to six ticks. A window
// that spans midnight, where the count restarts at 0, is measured across it.
void calibrate_delay();

// Sounds `frequency` Hz (0: silence) for `ms` milliseconds, then switches the
// speaker off: on, divisor 1193180/frequency (rounded, low 16 bits) into
// counter 2 in mode 3, wait, off. Bits 2-7 of port 61h are left as they were.
void tone(uint16_t frequency, uint16_t ms);

// The memory layout of TRILVOX.COM, shared by the start-up code (start.S), the
// linker script (com.ld, by value) and the stack measurement.
//
//   0000h  program segment prefix (DOS)
//   0100h  code, constants, initialised data (the file's image)
//          zeroed data (tune_text and the other buffers), cleared at start-up
//          stack, painted with STACK_PAINT at start-up, growing down
//   FFF0h  STACK_TOP
#pragma once

#define STACK_TOP 0xFFF0    /* initial SP: the highest addresses stay unused */
#define STACK_PAINT 0x5A    /* byte the unused stack is filled with */
#define MAX_ARGUMENTS 8     /* command-line arguments kept in argv (only one is used) */
#define MIN_SEGMENTS 0x1000 /* 64 KB in 16-byte paragraphs: what the program needs */

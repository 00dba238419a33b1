// The three operations through which the speaker and timing code reaches the
// PC. On DOS they are the in/out instructions and BIOS interrupt 1Ah; on
// other systems an emulated PC provides them.
#pragma once

#include <cstdint>

// I/O ports of the speaker path (IBM PC/AT technical reference).
constexpr uint16_t system_control_port = 0x61;  // bit 0 counter-2 gate, bit 1 speaker data
constexpr uint16_t timer_command_port = 0x43;   // 8253/8254 mode/command register
constexpr uint16_t timer_counter2_port = 0x42;  // counter 2 data

constexpr uint8_t speaker_gate_bit = 0x01;
constexpr uint8_t speaker_data_bit = 0x02;

// Counter 2, low byte then high byte, mode 3 (square wave), binary counting.
constexpr uint8_t counter2_square_wave_command = 0xB6;

// The timer's input clock in hertz.
constexpr uint32_t timer_input_hz = 1193180;

// Reads a byte from an I/O port.
uint8_t read_port(uint16_t port);

// Writes a byte to an I/O port.
void write_port(uint16_t port, uint8_t value);

// The BIOS tick count since midnight (INT 1Ah function 00h, CX:DX), about
// 18.2065 ticks a second, restarting at 0 at midnight. The midnight flag is not
// returned. Each call costs the same time: it is the delay's unit of work.
int32_t read_ticks();

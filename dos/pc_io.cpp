// The three PC operations on real hardware: the in and out instructions and
// the BIOS time-of-day service.
#include "sound/pc_io.h"

namespace {

constexpr uint8_t bios_time_interrupt = 0x1A;  // INT 1Ah
constexpr uint32_t bios_read_tick_count = 0x00;  // AH=00h: CX:DX ticks, AL midnight flag

}  // namespace

uint8_t read_port(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

void write_port(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

int32_t read_ticks()
{
    uint32_t ax = bios_read_tick_count << 8, cx, dx;
    asm volatile("int %3" : "+a"(ax), "=c"(cx), "=d"(dx) : "i"(bios_time_interrupt) : "cc");
    return static_cast<int32_t>((cx & 0xFFFF) << 16 | (dx & 0xFFFF));
}

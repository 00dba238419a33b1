// For the measuring build TRILSTK.COM only: after the run, reports on
// standard output how much of the painted stack was never touched (and the
// delay's calibration, loops_per_ms).
#include "dos/memory_layout.h"
#include "front/console.h"
#include "sound/sound.h"

extern "C" unsigned char __bss_end[];  // lowest address the stack may reach

namespace {

// `value` in decimal into `digits` (at least 6 bytes), NUL-terminated.
char* decimal(uint16_t value, char* digits)
{
    char* p = digits + 5;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

}  // namespace

extern "C" void report_stack_use()
{
    const auto* top = reinterpret_cast<const unsigned char*>(STACK_TOP);
    const unsigned char* p = __bss_end;
    while (p < top && *p == STACK_PAINT) ++p;
    char used[6], untouched[6], loops[6];
    write_text(standard_output, "\nstack: %s bytes used, %s never touched; %s loops per ms\n",
               decimal(static_cast<uint16_t>(top - p), used),
               decimal(static_cast<uint16_t>(p - __bss_end), untouched),
               decimal(static_cast<uint16_t>(loops_per_ms), loops));
}

// The calibrated millisecond delay.
#include "sound/pc_io.h"
#include "sound/sound.h"

uint32_t loops_per_ms;

namespace {

// BIOS ticks in a day: the count goes back to 0 when it reaches 1800B0h.
constexpr int32_t bios_ticks_per_day = 0x1800B0;

// Five ticks last 5 x 65536 / 1193180 s = 274.6 ms; 275 stands for that.
constexpr int32_t calibration_ticks = 5;
constexpr uint32_t calibration_ms = 275;

}  // namespace

void calibrate_delay()
{
    int32_t t0 = read_ticks();
    int32_t t1;
    do {
        t1 = read_ticks();
    } while (t1 == t0);  // start right at a tick boundary

    // Each pass is one read, the count and one comparison, as tight as the
    // loop of delay_ms: a pass here must cost what a pass there costs.
    uint32_t count = 0;
    const uint32_t start = static_cast<uint32_t>(t1);
    uint32_t elapsed;  // ticks since start; wraps to a huge value at midnight
    do {
        ++count;
        elapsed = static_cast<uint32_t>(read_ticks()) - start;
    } while (elapsed < calibration_ticks);
    if (static_cast<int32_t>(elapsed) < 0) {
        // The count restarted at midnight: the rest of the window is counted
        // from the restart, where the start lies a day's ticks back.
        const uint32_t restarted_start = start - static_cast<uint32_t>(bios_ticks_per_day);
        elapsed += static_cast<uint32_t>(bios_ticks_per_day);
        while (elapsed < calibration_ticks) {
            ++count;
            elapsed = static_cast<uint32_t>(read_ticks()) - restarted_start;
        }
    }
    loops_per_ms = (count + calibration_ms / 2) / calibration_ms;
}

void delay_ms(uint16_t ms)
{
    if (loops_per_ms == 0) calibrate_delay();
    uint32_t n = ms * loops_per_ms;  // wraps modulo 2^32
    while (n != 0) {
        read_ticks();
        --n;
    }
}

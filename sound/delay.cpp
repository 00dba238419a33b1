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

    uint32_t count = 0;
    int32_t end = t1 + calibration_ticks;
    int32_t midnight = 0;  // added to readings once the count has restarted
    int32_t previous = t1;
    while (t1 < end) {
        ++count;
        int32_t t = read_ticks();
        if (t + midnight < previous) midnight += bios_ticks_per_day;
        t1 = t + midnight;
        previous = t1;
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

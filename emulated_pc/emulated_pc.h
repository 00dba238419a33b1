// The emulated PC behind read_port, write_port and read_ticks: an emulated
// clock, the BIOS tick count derived from it, port 61h, and counter 2 of the
// 8254 timer as far as the speaker needs it.
//
// Time passes only in read_ticks: each call costs a fixed amount of emulated
// time (the delay's unit of work). Port reads and writes take no time. Every
// write that concerns the speaker is passed on to the listeners, stamped with
// its time (the speaker timeline); listeners also hear of the passing of time
// at least once per sync period, so that they can render or pace up to it.
#pragma once

#include <cstdint>

// Emulated time counts units of 1/954544000 s: a whole number of units for a
// timer clock (1193180 Hz), for a millisecond, and for 1/16 ms.
using emulated_time = uint64_t;

constexpr uint64_t time_units_per_second = 954'544'000;
constexpr uint64_t time_units_per_ms = time_units_per_second / 1000;            // 954544
constexpr uint64_t time_units_per_timer_clock = time_units_per_second / 1193180;  // 800
constexpr uint64_t timer_clocks_per_bios_tick = 65536;  // the BIOS programs counter 0 with 0
constexpr uint64_t time_units_per_bios_tick = timer_clocks_per_bios_tick * time_units_per_timer_clock;
constexpr uint32_t bios_ticks_per_day = 0x1800B0;  // the BIOS restarts the count here
static_assert(time_units_per_ms * 1000 == time_units_per_second);
static_assert(time_units_per_timer_clock * 1193180 == time_units_per_second);

// 1/16 ms a read: the calibration then finds loops_per_ms 16, and delay_ms(n)
// lasts exactly n ms.
constexpr emulated_time default_read_ticks_cost = time_units_per_ms / 16;
static_assert(default_read_ticks_cost * 16 == time_units_per_ms);

constexpr emulated_time no_time = ~emulated_time{0};

// 8254 counter modes (control word bits 3-1; 6 and 7 are 2 and 3 again).
enum class timer_mode : uint8_t {
    interrupt_on_terminal_count = 0,
    hardware_one_shot = 1,
    rate_generator = 2,
    square_wave = 3,
    software_strobe = 4,
    hardware_strobe = 5,
};

// One change of the speaker's hardware, at its emulated time.
struct speaker_event {
    enum kind_t : uint8_t {
        control_port,    // port 61h written: `control` holds the new value
        counter2_mode,   // control word for counter 2: `mode`; output goes high, counting waits
        counter2_count,  // counter 2 loaded: `count` as written, `period` in timer clocks
    };
    kind_t kind;
    emulated_time time;
    uint8_t control;  // port 61h value after the event (every kind)
    timer_mode mode;  // counter 2 mode in force after the event
    uint16_t count;   // last count written to counter 2 (0 stands for 65536)
    uint32_t period;  // that count in timer clocks: 1..65536
};

class speaker_listener {
public:
    virtual ~speaker_listener() = default;
    // A speaker change, in time order.
    virtual void speaker_changed(const speaker_event& event) = 0;
    // Emulated time has reached `now`; no event earlier than `now` will follow.
    virtual void time_reached(emulated_time now) { (void)now; }
};

struct pc_settings {
    emulated_time read_ticks_cost = default_read_ticks_cost;  // must be at least 1
    uint32_t start_tick = 0;            // BIOS tick count at time 0, below bios_ticks_per_day
    emulated_time sync_period = time_units_per_ms;  // how often time_reached is called
    uint8_t start_control = 0;          // port 61h at power on
};

// Powers the PC on afresh: time 0, the given settings, no listeners.
void reset_pc(const pc_settings& settings = pc_settings{});

// Listeners hear every speaker change and the passing of time. At most four.
void add_speaker_listener(speaker_listener* listener);

emulated_time pc_now();

// Lets emulated time pass without the program's doing, e.g. to the end of the
// run. Listeners hear of it.
void advance_pc_time(emulated_time to);

// The time at which the program's first delay calibration ended, or no_time
// while it has not: found by watching the tick counts it reads as the
// calibration uses them (a change of the count, then five ticks more). Speaker
// logs and audio begin there.
emulated_time calibration_end_time();

// The state of the speaker path now.
uint8_t pc_control_port();

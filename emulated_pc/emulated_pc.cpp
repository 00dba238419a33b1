// The emulated PC: clock, BIOS tick count, port 61h and timer counter 2.
#include "emulated_pc/emulated_pc.h"

#include "sound/pc_io.h"

namespace {

constexpr int max_listeners = 4;

// 8254 control word fields (Intel 8254 data sheet, "Control Word Format").
constexpr uint8_t select_mask = 0xC0;
constexpr uint8_t select_counter2 = 0x80;
constexpr uint8_t access_mask = 0x30;
constexpr uint8_t access_latch = 0x00;
constexpr uint8_t access_low = 0x10;
constexpr uint8_t access_high = 0x20;
constexpr uint8_t access_low_high = 0x30;
constexpr uint8_t mode_mask = 0x0E;
constexpr uint8_t bcd_bit = 0x01;

// What a read of an unused port returns on the PC bus.
constexpr uint8_t open_bus = 0xFF;

// The calibration the watch follows: it counts reads until five ticks pass.
constexpr uint32_t watched_ticks = 5;

struct calibration_watch {
    enum phase_t { first_read, waiting_for_change, counting, done } phase = first_read;
    uint32_t start = 0;       // the first count read, then the count it changed to
    uint32_t midnights = 0;   // ticks of the days passed since the count changed
    uint32_t previous = 0;    // the last count read, unwrapped
    emulated_time end = no_time;
};

struct pc_record {
    pc_settings settings;
    emulated_time now = 0;
    uint32_t tick = 0;                  // BIOS tick count at `now`
    emulated_time next_tick_time = 0;   // when `tick` next advances
    emulated_time next_sync = 0;        // when listeners next hear the time
    emulated_time next_check = 0;       // the earlier of the two; 0 while the calibration is watched

    uint8_t control = 0;                // port 61h
    uint8_t counter2_access = access_low_high;
    bool counter2_high_next = false;    // low/high byte flip-flop
    bool counter2_bcd = false;
    timer_mode counter2_mode = timer_mode::square_wave;
    uint16_t counter2_count = 0;

    speaker_listener* listeners[max_listeners] = {};
    int listener_count = 0;
    calibration_watch watch;
};

pc_record pc;

// read_ticks' fast path only adds its cost while `now` stays below this.
void update_next_check()
{
    pc.next_check = pc.watch.phase != calibration_watch::done ? 0
                    : pc.next_tick_time < pc.next_sync      ? pc.next_tick_time
                                                             : pc.next_sync;
}

void tell_time()
{
    for (int i = 0; i < pc.listener_count; ++i) pc.listeners[i]->time_reached(pc.now);
    pc.next_sync = pc.now + pc.settings.sync_period;
    update_next_check();
}

void tell(speaker_event::kind_t kind)
{
    uint32_t period = pc.counter2_count;
    if (pc.counter2_bcd)
        period = (period >> 12 & 15) * 1000 + (period >> 8 & 15) * 100 + (period >> 4 & 15) * 10 +
                 (period & 15);
    if (period == 0) period = pc.counter2_bcd ? 10000 : 65536;
    speaker_event event{kind, pc.now, pc.control, pc.counter2_mode, pc.counter2_count, period};
    for (int i = 0; i < pc.listener_count; ++i) pc.listeners[i]->speaker_changed(event);
}

void watch_calibration(uint32_t count)
{
    calibration_watch& w = pc.watch;
    switch (w.phase) {
    case calibration_watch::first_read:
        w.start = count;
        w.phase = calibration_watch::waiting_for_change;
        break;
    case calibration_watch::waiting_for_change:
        if (count != w.start) {
            w.start = w.previous = count;
            w.phase = calibration_watch::counting;
        }
        break;
    case calibration_watch::counting: {
        uint32_t unwrapped = count + w.midnights;
        if (unwrapped < w.previous) {
            w.midnights += bios_ticks_per_day;
            unwrapped += bios_ticks_per_day;
        }
        w.previous = unwrapped;
        if (unwrapped >= w.start + watched_ticks) {
            w.end = pc.now;
            w.phase = calibration_watch::done;
        }
        break;
    }
    case calibration_watch::done:
        break;
    }
}

void write_control_word(uint8_t value)
{
    if ((value & select_mask) != select_counter2) return;  // counters 0 and 1, read-back
    uint8_t access = value & access_mask;
    if (access == access_latch) return;  // latching does not change the output
    pc.counter2_access = access;
    pc.counter2_high_next = false;
    pc.counter2_bcd = (value & bcd_bit) != 0;
    uint8_t mode = (value & mode_mask) >> 1;
    pc.counter2_mode = static_cast<timer_mode>(mode >= 6 ? mode - 4 : mode);
    tell(speaker_event::counter2_mode);
}

void write_counter2(uint8_t value)
{
    switch (pc.counter2_access) {
    case access_low:
        pc.counter2_count = value;
        break;
    case access_high:
        pc.counter2_count = static_cast<uint16_t>(value << 8);
        break;
    default:
        if (!pc.counter2_high_next) {
            pc.counter2_count = static_cast<uint16_t>((pc.counter2_count & 0xFF00) | value);
            pc.counter2_high_next = true;
            return;  // the count is loaded once its high byte follows
        }
        pc.counter2_count = static_cast<uint16_t>((pc.counter2_count & 0x00FF) | value << 8);
        pc.counter2_high_next = false;
        break;
    }
    tell(speaker_event::counter2_count);
}

}  // namespace

void reset_pc(const pc_settings& settings)
{
    pc = pc_record{};
    pc.settings = settings;
    if (pc.settings.read_ticks_cost == 0) pc.settings.read_ticks_cost = 1;
    if (pc.settings.sync_period == 0) pc.settings.sync_period = 1;
    pc.tick = settings.start_tick % bios_ticks_per_day;
    pc.next_tick_time = time_units_per_bios_tick;
    pc.next_sync = pc.settings.sync_period;
    pc.control = settings.start_control;
    update_next_check();
}

void add_speaker_listener(speaker_listener* listener)
{
    if (pc.listener_count < max_listeners) pc.listeners[pc.listener_count++] = listener;
}

emulated_time pc_now() { return pc.now; }

emulated_time calibration_end_time() { return pc.watch.end; }

uint8_t pc_control_port() { return pc.control; }

void advance_pc_time(emulated_time to)
{
    while (pc.now < to) {
        emulated_time step_end = pc.next_sync < to ? pc.next_sync : to;
        pc.now = step_end;
        while (pc.now >= pc.next_tick_time) {
            pc.next_tick_time += time_units_per_bios_tick;
            if (++pc.tick == bios_ticks_per_day) pc.tick = 0;
        }
        if (pc.now >= pc.next_sync) tell_time();
    }
    update_next_check();
}

namespace {

// What a read does beyond taking its time: the tick count, the calibration
// watch, the listeners.
void pass_read(uint32_t count)
{
    while (pc.now >= pc.next_tick_time) {
        pc.next_tick_time += time_units_per_bios_tick;
        if (++pc.tick == bios_ticks_per_day) pc.tick = 0;
    }
    if (pc.watch.phase != calibration_watch::done) watch_calibration(count);
    if (pc.now >= pc.next_sync) tell_time();
    update_next_check();
}

}  // namespace

int32_t read_ticks()
{
    uint32_t count = pc.tick;
    pc.now += pc.settings.read_ticks_cost;
    if (pc.now >= pc.next_check) pass_read(count);
    return static_cast<int32_t>(count);
}

uint8_t read_port(uint16_t port)
{
    switch (port) {
    case system_control_port:
        return pc.control;
    case timer_counter2_port:
        return static_cast<uint8_t>(pc.counter2_count);
    default:
        return open_bus;
    }
}

void write_port(uint16_t port, uint8_t value)
{
    switch (port) {
    case system_control_port:
        if (value != pc.control) {
            pc.control = value;
            tell(speaker_event::control_port);
        }
        break;
    case timer_command_port:
        write_control_word(value);
        break;
    case timer_counter2_port:
        write_counter2(value);
        break;
    default:
        break;
    }
}

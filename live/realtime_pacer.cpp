/*
 * Holds emulated time back to the wall clock by sleeping. Both listener callbacks lead to pace,
 * which measures each clock from a common anchor. The first call only sets that anchor, and
 * falling too far behind moves it.
 */
#include "live/realtime_pacer.h"

#include <cerrno>

namespace {

// Behind the wall clock by more than this: the program has been waiting.
constexpr emulated_time resync_after = 50 * time_units_per_ms;

constexpr int64_t nanoseconds_per_second = 1'000'000'000;

int64_t to_ns(const struct timespec& t) { return t.tv_sec * nanoseconds_per_second + t.tv_nsec; }

struct timespec from_ns(int64_t ns)
{
    struct timespec t;
    t.tv_sec = ns / nanoseconds_per_second;
    t.tv_nsec = ns % nanoseconds_per_second;
    return t;
}

int64_t units_to_ns(emulated_time units)
{
    // Scaling whole milliseconds and the remainder separately keeps the fraction and puts off
    // overflow in long runs.
    return static_cast<int64_t>(units / time_units_per_ms * 1'000'000 +
                                units % time_units_per_ms * 1'000'000 / time_units_per_ms);
}

}  // namespace

realtime_pacer::realtime_pacer(emulated_time lead) : lead_(lead) {}

void realtime_pacer::speaker_changed(const speaker_event& event) { pace(event.time); }

void realtime_pacer::time_reached(emulated_time now) { pace(now); }

void realtime_pacer::pace(emulated_time now)
{
    struct timespec wall;
    clock_gettime(CLOCK_MONOTONIC, &wall);
    if (!anchored_) {
        anchored_ = true;
        anchor_time_ = now;
        anchor_wall_ = wall;
        return;
    }
    int64_t emulated_ns = units_to_ns(now - anchor_time_);
    int64_t wall_ns = to_ns(wall) - to_ns(anchor_wall_);
    if (wall_ns > emulated_ns + units_to_ns(resync_after)) {
        anchor_time_ = now;
        anchor_wall_ = wall;
        return;
    }
    if (emulated_ns <= wall_ns + units_to_ns(lead_)) return;
    // With a 2 ms lead, an event 10 ms past the anchor sleeps until 8 ms past it.
    struct timespec until = from_ns(to_ns(anchor_wall_) + emulated_ns - units_to_ns(lead_));
    // The deadline is absolute, so retrying after a signal doesn't lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

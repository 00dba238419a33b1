// Keeps emulated time in step with the wall clock, for playing without a
// sound card: emulated time may run ahead of real time by at most `lead`.
// After a pause of the program (waiting at the prompt) the pacer takes up the
// new present instead of hurrying to catch up.
#pragma once

#include <ctime>

#include "emulated_pc/emulated_pc.h"

class realtime_pacer : public speaker_listener {
public:
    explicit realtime_pacer(emulated_time lead = 2 * time_units_per_ms);

    void speaker_changed(const speaker_event& event) override;
    void time_reached(emulated_time now) override;

private:
    void pace(emulated_time now);

    emulated_time lead_;
    bool anchored_ = false;
    emulated_time anchor_time_ = 0;   // emulated time at the anchor
    struct timespec anchor_wall_ {};  // wall clock (monotonic) at the anchor
};

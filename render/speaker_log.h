// The speaker log: the speaker timeline as tab-separated text, one row per
// stretch of the speaker's state, from the end of the delay calibration to the
// end of the run.
//
//   start_ms  end_ms  divisor  hz        (header, tab-separated)
//   0.000     219.000 4572     260.98    speaker sounding, counter 2 at 4572
//   219.000   250.000 0        0         speaker silent
//
// Times are emulated milliseconds with three decimals; hz is 1193180/divisor
// with two. Each switching-on of the speaker starts a row of its own, also
// right after another tone and also when it lasts 0 ms; silent stretches in a
// row make one row, and a silent stretch of no length makes none.
#pragma once

#include <cstdio>

#include "emulated_pc/emulated_pc.h"

// Called once when writing the log fails (a reader of the pipe gone, a full
// disk), with errno of the failure, so that a run need not go on writing into
// nothing. It need not return.
using log_failure_handler = void (*)(int error);

class speaker_log : public speaker_listener {
public:
    // Writes the header line to `out`, which stays the caller's.
    explicit speaker_log(std::FILE* out, log_failure_handler on_failure = nullptr);

    void speaker_changed(const speaker_event& event) override;

    // Closes the stretch still open at `end`, the end of the run.
    void finish(emulated_time end);

private:
    void begin(emulated_time at);
    void write_row(emulated_time end, uint32_t divisor);

    std::FILE* out_;
    log_failure_handler on_failure_;  // until it has been called
    emulated_time origin_ = no_time;  // time 0 of the log: the calibration's end
    emulated_time start_ = 0;         // start of the open stretch
    bool sounding_ = false;           // the open stretch is a sounding one
    uint32_t divisor_ = 0;            // counter 2's period in the sounding stretch
};

// Writes `time` (emulated units since time 0) as milliseconds with three
// decimals, rounded to nearest.
void write_log_ms(std::FILE* out, emulated_time time);

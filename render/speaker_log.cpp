// The speaker log writer.
#include "render/speaker_log.h"

#include <cerrno>
#include <cinttypes>

#include "sound/pc_io.h"

namespace {

// Sound needs both port bits at once: control 0x03 counts as sounding, 0x01 or 0x02 alone as
// silent.
bool speaker_sounds(uint8_t control)
{
    return (control & (speaker_gate_bit | speaker_data_bit)) ==
           (speaker_gate_bit | speaker_data_bit);
}

}  // namespace

void write_log_ms(std::FILE* out, emulated_time time)
{
    // The quotient is whole microseconds, with half a divisor added first to round to nearest;
    // 219000 then prints as 219.000.
    uint64_t micro = (time * 1000 + time_units_per_ms / 2) / time_units_per_ms;
    std::fprintf(out, "%" PRIu64 ".%03" PRIu64, micro / 1000, micro % 1000);
}

speaker_log::speaker_log(std::FILE* out, log_failure_handler on_failure)
    : out_(out), on_failure_(on_failure)
{
    std::fputs("start_ms\tend_ms\tdivisor\thz\n", out_);
}

void speaker_log::begin(emulated_time at)
{
    if (origin_ != no_time) return;
    origin_ = calibration_end_time();
    // An origin later than the first event would make the unsigned differences in write_row wrap,
    // so it is pulled back to that event.
    if (origin_ == no_time || origin_ > at) origin_ = at;
    start_ = origin_;
}

void speaker_log::write_row(emulated_time end, uint32_t divisor)
{
    write_log_ms(out_, start_ - origin_);
    std::fputc('\t', out_);
    write_log_ms(out_, end - origin_);
    // Divisor 0 marks a silent stretch, which also keeps the division below from ever seeing 0.
    if (divisor == 0) {
        std::fputs("\t0\t0\n", out_);
    } else {
        // Hundredths of a hertz, rounded: divisor 4572 gives 26098, printed as 260.98.
        uint64_t centi = (uint64_t{timer_input_hz} * 100 + divisor / 2) / divisor;
        std::fprintf(out_, "\t%" PRIu32 "\t%" PRIu64 ".%02" PRIu64 "\n", divisor, centi / 100,
                     centi % 100);
    }
    if (on_failure_ != nullptr && std::ferror(out_)) {
        int error = errno;
        log_failure_handler tell = on_failure_;
        // Cleared before the call, because the handler may not return and must not be called again
        // for later rows.
        on_failure_ = nullptr;
        tell(error);
    }
}

void speaker_log::speaker_changed(const speaker_event& event)
{
    begin(event.time);
    bool sounds = speaker_sounds(event.control);
    if (sounds && !sounding_) {
        if (event.time > start_) write_row(event.time, 0);
        sounding_ = true;
        start_ = event.time;
        divisor_ = event.period;
    } else if (!sounds && sounding_) {
        // Unlike the silent case, no length check: a tone of 0 ms still gets its row.
        write_row(event.time, divisor_);
        sounding_ = false;
        start_ = event.time;
    } else if (sounds && event.kind == speaker_event::counter2_count && event.period != divisor_) {
        // A new count while sounding: at the very start of the stretch it is the
        // tone's own pitch; later it begins a new stretch.
        if (event.time > start_) {
            write_row(event.time, divisor_);
            start_ = event.time;
        }
        divisor_ = event.period;
    }
}

void speaker_log::finish(emulated_time end)
{
    // No speaker event ever arrived; if calibration did end, the whole run becomes one silent row.
    if (origin_ == no_time) {
        if (calibration_end_time() == no_time) return;  // nothing was ever played
        begin(calibration_end_time());
    }
    if (sounding_)
        write_row(end, divisor_);
    else if (end > start_)
        write_row(end, 0);
    std::fflush(out_);
}

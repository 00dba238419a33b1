// Tone output on the PC speaker through timer counter 2.
#include "sound/pc_io.h"
#include "sound/sound.h"

// Sounds one tone for ms milliseconds and then switches the speaker off; a frequency of 0 leaves
// the ports alone and only waits, as a rest.
void tone(uint16_t frequency, uint16_t ms)
{
    if (frequency != 0) {
        uint8_t control = read_port(system_control_port);
        write_port(system_control_port,
                   static_cast<uint8_t>(control | speaker_gate_bit | speaker_data_bit));
        // Adding half the frequency first rounds the quotient to nearest instead of down.
        uint32_t divisor = (frequency / 2u + timer_input_hz) / frequency;
        write_port(timer_command_port, counter2_square_wave_command);
        write_port(timer_counter2_port, static_cast<uint8_t>(divisor & 0xFF));
        write_port(timer_counter2_port, static_cast<uint8_t>((divisor >> 8) & 0xFF));
    }
    delay_ms(ms);
    if (frequency != 0) {
        // Read afresh, so that only the two speaker bits change.
        uint8_t control = read_port(system_control_port);
        write_port(system_control_port,
                   static_cast<uint8_t>(control & ~(speaker_gate_bit | speaker_data_bit)));
    }
}

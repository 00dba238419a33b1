/*
 * Zeroes the player's globals and resets the PC, so the next delay_ms calibrates again from
 * scratch.
 */
#include "tools/fresh_run.h"

#include "front/front.h"
#include "music/play_state.h"
#include "sound/sound.h"

void start_fresh_run(const pc_settings& settings)
{
    play_state = play_state_record{};
    loops_per_ms = 0;
    tune_text_count = 0;
    tune_text_position = 0;
    tune_line[0] = '\0';
    tune_path[0] = '\0';
    reset_pc(settings);
}

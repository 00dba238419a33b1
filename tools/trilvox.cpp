// trilvox [tunefile]: the player, on the emulated PC, in real time.
#include "front/front.h"
#include "live/realtime_pacer.h"
#include "tools/fresh_run.h"

int main(int argc, char* argv[])
{
    start_fresh_run();
    realtime_pacer pacer;
    add_speaker_listener(&pacer);
    return run_player(argc, argv);
}

// trilvox-render [options] TUNEFILE: plays a tune file on the emulated PC as
// fast as the CPU allows and writes what the options ask for: the speaker log
// (--events) and the sound (-o), which are the very samples trilvox plays.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "audio/sound_file.h"
#include "audio/speaker_synth.h"
#include "front/front.h"
#include "live/stop_signals.h"
#include "posix/console.h"
#include "render/speaker_log.h"
#include "tools/fresh_run.h"

namespace {

constexpr int usage_error_status = 2;

// At file scope because the log's failure callback receives only an errno value and has to find
// the path itself.
std::string events_path;  // --events FILE

// The speaker log cannot be written: the run ends, quietly for a reader of
// standard output that has gone, as the player's own output does.
[[noreturn]] void end_run_for_failed_log(int error)
{
    if (events_path == "-") end_run_for_failed_output(error);
    std::fprintf(stderr, "trilvox-render: can't write %s: %s\n", events_path.c_str(),
                 std::strerror(error));
    std::exit(usage_error_status);
}

}  // namespace

int main(int argc, char* argv[])
{
    CLI::App app{"Plays a TRILVOX tune file on the emulated PC, as fast as the CPU allows,\n"
                 "and writes its speaker log and its sound.",
                 "trilvox-render"};
    std::string tune_file;
    app.add_option("TUNEFILE", tune_file, "tune file, read as the player reads it (default extension .MUS)")
        ->required();
    app.add_option("--events", events_path, "write the speaker log to FILE ('-': standard output)")
        ->type_name("FILE");
    std::string sound_path;
    uint32_t rate = default_sample_rate;
    std::string encoding_name = "pcm16";
    app.add_option("-o,--output", sound_path,
                   std::string("write the sound to FILE, its type from the extension (") +
                       supported_sound_extensions + ")")
        ->type_name("FILE");
    app.add_option("--rate", rate, "sample rate of the sound file in Hz (default 48000)")
        ->type_name("HZ")
        ->check(CLI::Range(min_sample_rate, max_sample_rate));
    app.add_option("--sample-format", encoding_name,
                   "samples of the sound file: pcm16 (default), pcm24 or float (.ogg: always Vorbis)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"pcm16", "pcm24", "float"}));
    app.set_version_flag("--version", "trilvox-render 1.6");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too; exit() prints the text and gives 0 for those,
        // while its various error codes all become 2.
        int status = app.exit(e);
        return status == 0 ? 0 : usage_error_status;
    }

    std::FILE* events = nullptr;
    if (events_path == "-") {
        events = stdout;
        // With the log on standard output, the player's own text is moved off it before the run,
        // so captions don't land between rows.
        route_standard_output_to_error(true);
    } else if (!events_path.empty()) {
        events = std::fopen(events_path.c_str(), "w");
        if (events == nullptr) {
            std::fprintf(stderr, "trilvox-render: can't write %s: %s\n", events_path.c_str(),
                         std::strerror(errno));
            return usage_error_status;
        }
    }

    sample_encoding encoding = encoding_name == "float"   ? sample_encoding::float32
                               : encoding_name == "pcm24" ? sample_encoding::pcm24
                                                          : sample_encoding::pcm16;
    std::atexit(discard_unfinished_sound_files);  // also for exits that bypass main's end
    // Static, because std::exit from inside the player or a listener skips the destructors of
    // main's locals but runs those of statics.
    static sound_file_writer sound;
    std::optional<speaker_synth> synth;
    if (!sound_path.empty()) {
        std::string error;
        if (!sound.open(sound_path, rate, encoding, error)) {
            std::fprintf(stderr, "trilvox-render: %s\n", error.c_str());
            return usage_error_status;
        }
    }

    install_stop_signals();
    // Has to come before the listeners are added, since resetting the PC drops the ones it has.
    start_fresh_run();
    std::optional<speaker_log> log;
    stop_watch watch;
    add_speaker_listener(&watch);
    // emplace builds the log inside the optional and returns a reference to it, so the registered
    // address stays good until main ends; without --events nothing is built or attached.
    if (events != nullptr) add_speaker_listener(&log.emplace(events, end_run_for_failed_log));
    if (!sound_path.empty()) add_speaker_listener(&synth.emplace(sound, rate));
    char program_name[] = "trilvox";
    // The player gets a command line of its own, as if started as trilvox TUNEFILE, with the null
    // pointer that ends an argv; the options above stay out of it.
    char* player_argv[] = {program_name, tune_file.data(), nullptr};
    int status = run_player(2, player_argv);
    // Tested before the log and sound are finished, so a stopped run doesn't get as far as commit.
    if (stop_signal() != 0) exit_for_stop_signal();
    if (log) log->finish(pc_now());
    if (synth) {
        // The synth writes into the sound file, so its last samples up to the present emulated
        // time must be in before commit.
        synth->finish(pc_now());
        std::string error;
        if (!sound.commit(error)) {
            std::fprintf(stderr, "trilvox-render: %s\n", error.c_str());
            return usage_error_status;
        }
    }
    // fclose writes out what is still buffered, so a full disk may show up only here; standard
    // output wasn't opened here and is left open.
    if (events != nullptr && events != stdout && std::fclose(events) != 0) {
        std::fprintf(stderr, "trilvox-render: can't write %s: %s\n", events_path.c_str(),
                     std::strerror(errno));
        return usage_error_status;
    }
    return status;
}

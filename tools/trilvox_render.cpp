// trilvox-render [options] TUNEFILE: plays a tune file on the emulated PC as
// fast as the CPU allows and writes what the options ask for.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "front/front.h"
#include "posix/console.h"
#include "render/speaker_log.h"
#include "tools/fresh_run.h"

namespace {

constexpr int usage_error_status = 2;

}  // namespace

int main(int argc, char* argv[])
{
    CLI::App app{"Plays a TRILVOX tune file on the emulated PC, as fast as the CPU allows,\n"
                 "and writes its speaker log.",
                 "trilvox-render"};
    std::string tune_file;
    std::string events_path;
    app.add_option("TUNEFILE", tune_file, "tune file, read as the player reads it (default extension .MUS)")
        ->required();
    app.add_option("--events", events_path, "write the speaker log to FILE ('-': standard output)")
        ->type_name("FILE");
    app.set_version_flag("--version", "trilvox-render 1.6");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? 0 : usage_error_status;
    }

    std::FILE* events = nullptr;
    if (events_path == "-") {
        events = stdout;
        route_standard_output_to_error(true);
    } else if (!events_path.empty()) {
        events = std::fopen(events_path.c_str(), "w");
        if (events == nullptr) {
            std::fprintf(stderr, "trilvox-render: can't write %s: %s\n", events_path.c_str(),
                         std::strerror(errno));
            return usage_error_status;
        }
    }

    start_fresh_run();
    std::optional<speaker_log> log;
    if (events != nullptr) add_speaker_listener(&log.emplace(events));
    char program_name[] = "trilvox";
    char* player_argv[] = {program_name, tune_file.data(), nullptr};
    int status = run_player(2, player_argv);
    if (log) log->finish(pc_now());
    if (events != nullptr && events != stdout && std::fclose(events) != 0) {
        std::fprintf(stderr, "trilvox-render: can't write %s: %s\n", events_path.c_str(),
                     std::strerror(errno));
        return usage_error_status;
    }
    return status;
}

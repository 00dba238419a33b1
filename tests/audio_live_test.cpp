// trilvox playing live: through SDL's disk driver the device gets exactly the
// samples trilvox-render writes; without a device it warns and keeps time;
// SIGINT, SIGTERM and SIGHUP stop it at once with 128 + the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "audio_measure.h"
#include "speaker_transcript.h"

// Runs the player as a child process with an SDL driver chosen through environment variables, and
// checks what the device received, the output streams, the elapsed time or the exit status. The
// variables are changed in this process for the child to pick up, and put back when the test's
// environment object goes. The signal test needs a process id while the child still runs, so it
// uses start_player and must itself wait for the child and close its input.
extern char** environ;

namespace {

const std::string player = TRILVOX_BINARY;
const std::string renderer = TRILVOX_RENDER_BINARY;

// The environment of one test, put back afterwards.
struct environment {
    // Names with their earlier values; the single character \x01 stands for a variable that was
    // not set, as opposed to one set to nothing.
    std::vector<std::pair<std::string, std::string>> saved;
    void set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        // Copied before setenv runs, which may invalidate the pointer from getenv.
        saved.emplace_back(name, old != nullptr ? old : std::string("\x01"));
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~environment()
    {
        for (auto& [name, value] : saved)
            value == "\x01" ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    }
};

// Where the device path may differ from the file: silence (zeros) before the
// first sample and after the last, none in between.
TEST(AudioLive, DiskDriverGetsTheRenderedSamples)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "tune.mus",
                                  "; Notes, rests, a trill, joined notes and an inaudible tone\n"
                                  "T150 L16 r16 o3 cdefg ~a8 r8 ML o2 c c MN o10 a8 o4 c8 ; the end\n");
    ASSERT_EQ(run_program(renderer, {"-o", dir / "render.wav", tune}).status, 0);
    sound_file render = read_sound_file(dir / "render.wav");
    // Keeps the comparison from passing on an almost empty render.
    ASSERT_GT(render.pcm.size(), 20000u);

    environment env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", dir / "device.raw");
    program_result live = run_program(player, {tune});
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.out.find(" the end"), std::string::npos);
    std::vector<int16_t> device = read_raw(dir / "device.raw");

    // Gives the index of the first nonzero sample, or the size if there is none.
    auto first_sound = [](const std::vector<int16_t>& s) {
        size_t n = 0;
        while (n < s.size() && s[n] == 0) ++n;
        return n;
    };
    // If the first sound is at 4800 in the file and at 7000 on the device, the lead is 2200.
    size_t lead = first_sound(device) - first_sound(render.pcm);
    // Had the device sounded earlier, the unsigned subtraction would have wrapped; this stops the
    // test before the lead is used.
    ASSERT_LE(first_sound(render.pcm), first_sound(device));
    // Keeps std::equal inside the device's samples.
    ASSERT_GE(device.size(), lead + render.pcm.size());
    EXPECT_TRUE(std::equal(render.pcm.begin(), render.pcm.end(), device.begin() + static_cast<long>(lead)))
        << "the device's samples differ from the file's";
    size_t trailing = device.size() - lead - render.pcm.size();
    EXPECT_GT(trailing, 0u) << "the run ended before its last sample was played";
    EXPECT_TRUE(std::all_of(device.begin() + static_cast<long>(lead + render.pcm.size()), device.end(),
                            [](int16_t v) { return v == 0; }));
}

TEST(AudioLive, WithoutSoundCardWarnsAndKeepsTime)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "tune.mus", "T120 L8 o3 cdef ; half a second\n");
    environment env;
    env.set("SDL_AUDIODRIVER", "no-such-driver");
    auto start = std::chrono::steady_clock::now();
    program_result r = run_program(player, {tune});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0);
    size_t at = r.err.find("warning: no audio output: ");
    // The warning must be the very first text; a missing one gives npos and fails too.
    ASSERT_EQ(at, 0u) << r.err;
    size_t end = r.err.find('\n');
    EXPECT_GT(end, std::string("warning: no audio output: ").size());  // SDL's reason follows
    EXPECT_EQ(r.err.substr(end + 1, 12), "TRILVOX v1.6");
    EXPECT_EQ(r.out, "\n half a second\n");
    // Calibration and one second of tune, in real time.
    EXPECT_GE(seconds, 1.2);
}

// The holder must reap pid and close in.
struct running {
    pid_t pid = -1;
    int in = -1;  // its standard input, kept open
};

// Starts the player and returns without waiting; its input is a pipe that nothing is written to,
// and its output is discarded.
running start_player(const std::vector<std::string>& args)
{
    running p;
    int pipe_in[2];
    // The pid stays -1, which the caller's assertion catches.
    if (pipe(pipe_in) != 0) return p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // If the child kept its copy of the write end, it would hold its own input open and never see
    // the end of it.
    posix_spawn_file_actions_addclose(&actions, pipe_in[1]);
    std::vector<std::string> storage{player};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into storage, which must not change until the spawn is done.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn(&p.pid, player.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_in[0]);
    p.in = pipe_in[1];
    return p;
}

TEST(AudioLive, StopSignalsEndThePlayAtOnce)
{
    scratch_dir dir;
    std::string tune = write_file(dir / "long.mus", "T60 L1 o3 c d e f g a b\n");  // 28 seconds
    struct {
        int signal;
        int status;
        bool interactive;  // waiting at the prompt instead of playing a file
    } cases[] = {
        {SIGINT, 130, false}, {SIGTERM, 143, false}, {SIGHUP, 129, false}, {SIGINT, 130, true},
    };
    environment env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", dir / "device.raw");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.interactive ? " at the prompt" : " while playing"));
        running p = c.interactive ? start_player({}) : start_player({tune});
        ASSERT_GT(p.pid, 0);
        // Time to start up and begin playing or reach the prompt, far short of the tune's 28
        // seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        auto sent = std::chrono::steady_clock::now();
        kill(p.pid, c.signal);
        int status = 0;
        waitpid(p.pid, &status, 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        // Closed only after the child has ended: at the prompt, an earlier end of input would
        // finish the run by itself and hide the effect of the signal.
        close(p.in);
        // The player has to catch the signal and exit; a child killed by the signal itself fails
        // here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_LT(seconds, 1.0);
    }
}

}  // namespace

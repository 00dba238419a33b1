// The sound output under hostile surroundings, through the real binaries: a
// sound device that goes away in the middle of a tune (SDL's disk driver
// writing into a full file system, or into a pipe whose reader stops); stop
// signals in the middle of a note, for trilvox playing and for trilvox-render
// writing a file; and the peak memory of both, which stays flat however long
// the tune.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_measure.h"

extern char** environ;

namespace {

const std::string player = TRILVOX_BINARY;
const std::string renderer = TRILVOX_RENDER_BINARY;

using steady = std::chrono::steady_clock;

double seconds_between(steady::time_point a, steady::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::string repeat_line(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// A child started with its own environment (this process's, with `env` added
// or replaced), standard input a pipe kept open (so that file mode never finds
// the console ended), standard output on `out_fd` (or /dev/null), standard
// error a pipe.
struct child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int err = -1;  // read end of its standard error
};

child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env, int out_fd = -1)
{
    child c;
    int in[2], err[2];
    if (pipe(in) != 0) return c;
    if (pipe(err) != 0) {
        close(in[0]);
        close(in[1]);
        return c;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = std::any_of(env.begin(), env.end(),
                                    [&](const auto& kv) { return entry.rfind(kv.first + "=", 0) == 0; });
        if (!replaced) env_storage.push_back(entry);
    }
    for (const auto& [name, value] : env) env_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(err[1]);
    c.in = in[1];
    c.err = err[0];
    return c;
}

// Waits for the child; its exit status (128 + signal if killed), its standard
// error and its peak resident memory in KiB.
struct ended {
    int status = -1;
    std::string err;
    long max_rss_kib = 0;
};

ended wait_for(child& c, std::string err_so_far = "")
{
    ended e;
    e.err = std::move(err_so_far);
    char buffer[4096];
    ssize_t n;
    while ((n = read(c.err, buffer, sizeof buffer)) > 0) e.err.append(buffer, static_cast<size_t>(n));
    int status = 0;
    struct rusage usage {};
    wait4(c.pid, &status, 0, &usage);
    close(c.err);
    close(c.in);
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.max_rss_kib = usage.ru_maxrss;
    return e;
}

// The lines of standard error that start with "warning:".
std::vector<std::string> warnings(const std::string& err)
{
    std::vector<std::string> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("warning:", 0) == 0) found.push_back(line);
    return found;
}

// A terminal for the player's standard output, so that every caption is
// written the moment the front end writes it: each line's arrival time.
struct terminal {
    int master = -1;
    int slave = -1;
    terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~terminal()
    {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

struct timed_line {
    std::string text;
    steady::time_point at;
};

// Reads the terminal and the child's standard error until the child has
// ended: the lines of the terminal with their arrival times, the standard
// error so far. `on_err` sees the standard error as it grows.
template <class F>
std::vector<timed_line> watch_lines(terminal& t, child& c, std::string& err, F on_err)
{
    std::vector<timed_line> lines;
    std::string partial;
    close(t.slave);  // the child holds its own copy
    t.slave = -1;
    bool err_open = true, out_open = true;
    while (err_open || out_open) {
        pollfd fds[2] = {{t.master, POLLIN, 0}, {c.err, POLLIN, 0}};
        if (poll(fds, 2, 100) < 0) break;
        char buffer[4096];
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(t.master, buffer, sizeof buffer);
            if (n <= 0) {
                out_open = false;  // EIO: no one holds the terminal any more
            } else {
                auto now = steady::now();
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] == '\r') continue;
                    if (buffer[i] == '\n') {
                        lines.push_back({partial, now});
                        partial.clear();
                    } else {
                        partial += buffer[i];
                    }
                }
            }
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(c.err, buffer, sizeof buffer);
            if (n <= 0)
                err_open = false;
            else
                err.append(buffer, static_cast<size_t>(n));
            on_err(err);
        }
    }
    if (!partial.empty()) lines.push_back({partial, steady::now()});
    return lines;
}

// A small tmpfs mounted over a directory (only root may), unmounted on
// destruction.
struct small_file_system {
    std::string at;
    bool mounted = false;
    small_file_system(const std::string& dir, const char* size) : at(dir)
    {
        mkdir(dir.c_str(), 0700);
        mounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    }
    ~small_file_system()
    {
        if (mounted) umount(at.c_str());
    }
};

// Six lines of one second each (four quarter notes at 240 a minute).
const std::string six_seconds = "T240 L4 o3 cdef ; line 1\nT240 L4 o3 cdef ; line 2\nT240 L4 o3 cdef ; line 3\n"
                                "T240 L4 o3 cdef ; line 4\nT240 L4 o3 cdef ; line 5\nT240 L4 o3 cdef ; line 6\n";

// The device goes away after about 0.7 s of sound (64 KiB of 16-bit samples at
// 48 kHz, the first line's caption long written), or stops taking samples
// after about 1.7 s (the pipe's 64 KiB behind the reader's 100000 bytes) and
// is taken as lost 2 s later; the reader then goes away too, so that the
// device's thread can end. Either way: one warning, the tune plays on to its
// end, every line after the loss one second after the one before (the disk
// driver's own pace, before the loss, is not real time: it sleeps 10 ms for
// every 10.7 ms of sound).
TEST(HostileAudio, DeviceLostInTheMiddleOfATunePlaysOnSilentlyInRealTime)
{
    struct {
        const char* name;
        const char* warning;
        int first_paced_line;  // the first caption that follows the loss
    } cases[] = {
        {"disk full", "warning: audio output lost: the device was disconnected", 2},
        {"device stalled", "warning: audio output lost: the device stopped playing", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        std::string tune = write_file(dir / "six.mus", six_seconds);
        std::vector<std::pair<std::string, std::string>> env{{"SDL_AUDIODRIVER", "disk"}};
        std::optional<small_file_system> full;
        std::thread reader;
        std::atomic<bool> warned{false};
        if (std::string(c.name) == "disk full") {
            full.emplace(dir / "small", "size=64k");
            if (!full->mounted) {
                std::cerr << "not root: no small file system to fill; case left out\n";
                continue;
            }
            env.emplace_back("SDL_DISKAUDIOFILE", dir / "small/device.raw");
        } else {
            std::string fifo = dir / "device.fifo";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            env.emplace_back("SDL_DISKAUDIOFILE", fifo);
            reader = std::thread([fifo, &warned] {
                int fd = open(fifo.c_str(), O_RDONLY);  // waits for the device to open
                if (fd < 0) return;
                char buffer[4096];
                size_t total = 0;
                ssize_t n;
                while (total < 100000 && (n = read(fd, buffer, sizeof buffer)) > 0) total += static_cast<size_t>(n);
                auto give_up = steady::now() + std::chrono::seconds(10);
                while (!warned && steady::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                close(fd);
            });
        }
        terminal t;
        ASSERT_GE(t.slave, 0);
        auto start = steady::now();
        child p = spawn(player, {tune}, env, t.slave);
        ASSERT_GT(p.pid, 0);
        std::string err;
        std::vector<timed_line> lines =
            watch_lines(t, p, err, [&](const std::string& e) { warned = e.find("warning:") != std::string::npos; });
        warned = true;
        ended e = wait_for(p, err);
        auto end = steady::now();
        if (reader.joinable()) reader.join();

        EXPECT_EQ(e.status, 0) << e.err;
        std::vector<std::string> told = warnings(e.err);
        ASSERT_EQ(told.size(), 1u) << e.err;
        EXPECT_EQ(told[0], c.warning);
        std::vector<steady::time_point> caption_at(7);
        for (const auto& line : lines)
            for (int n = 1; n <= 6; ++n)
                if (line.text == " line " + std::to_string(n)) caption_at[n] = line.at;
        for (int n = 1; n <= 6; ++n)
            ASSERT_NE(caption_at[n], steady::time_point{}) << "caption " << n << " missing";
        for (int n = c.first_paced_line + 1; n <= 6; ++n) {
            SCOPED_TRACE("caption " + std::to_string(n));
            double gap = seconds_between(caption_at[n - 1], caption_at[n]);
            EXPECT_GT(gap, 0.9);
            EXPECT_LT(gap, 1.1);
        }
        // The last line plays out too, in real time, and nothing waits for
        // the lost device at the end.
        double last = seconds_between(caption_at[6], end);
        EXPECT_GT(last, 0.95);
        EXPECT_LT(last, 1.5);
        EXPECT_LT(seconds_between(start, end), 12.0);
    }
}

// The samples the disk driver took while a loud low note sounded, and where
// the run was when the signal came: the note stops at once, the device gets a
// buffer of silence and is closed, nothing left sounding. The render is stopped
// in the middle of a 20-minute tune: its status is the signal's, and it leaves
// the directory as it found it, an existing target untouched.
TEST(HostileAudio, StopSignalsInTheMiddleOfANoteLeaveNothingSounding)
{
    struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal));
        scratch_dir dir;
        std::string tune = write_file(dir / "long.mus", "T60 L1 o2 c d e f g a b\n");  // 28 seconds
        std::string device = dir / "device.raw";
        child p = spawn(player, {tune}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", device}});
        ASSERT_GT(p.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        struct stat before {};
        stat(device.c_str(), &before);
        auto sent = steady::now();
        kill(p.pid, c.signal);
        ended e = wait_for(p);
        double took = seconds_between(sent, steady::now());
        EXPECT_EQ(e.status, c.status) << e.err;
        EXPECT_LT(took, 0.5);
        EXPECT_TRUE(warnings(e.err).empty()) << e.err;

        std::vector<int16_t> samples = read_raw(device);
        size_t samples_before = static_cast<size_t>(before.st_size) / 2;
        ASSERT_GT(samples_before, 24000u);  // half a second of the note at least
        size_t last_sound = samples.size();
        while (last_sound > 0 && samples[last_sound - 1] == 0) --last_sound;
        // The note sounded up to the signal: loud, and never silent for long,
        // from its first sample (the device plays silence while the program
        // starts and calibrates its delay).
        size_t first_sound = 0;
        while (first_sound < samples_before && std::abs(samples[first_sound]) < 1000) ++first_sound;
        ASSERT_LT(first_sound + 4800, samples_before) << "the note did not start in time";
        size_t quiet = 0, longest_quiet = 0;
        for (size_t i = first_sound; i < samples_before; ++i) {
            quiet = std::abs(samples[i]) < 1000 ? quiet + 1 : 0;
            longest_quiet = std::max(longest_quiet, quiet);
        }
        EXPECT_LT(longest_quiet, 480u) << "the note did not sound before the signal";
        // After the signal: at most what was in the file's 4 KiB stdio buffer,
        // the device buffer being played and the one the wake-up came in
        // (512 samples each), and a wake-up's 10 ms.
        EXPECT_LE(last_sound, samples_before + 2048 + 3 * 512)
            << "the note went on " << (static_cast<double>(last_sound) - static_cast<double>(samples_before)) / 48
            << " ms after the signal";
        // And the device's last buffer (512 samples) is silence: it never
        // stops in the middle of the wave.
        EXPECT_GE(samples.size() - last_sound, 512u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE("render, signal " + std::to_string(c.signal));
        scratch_dir dir;
        // 18 minutes of a high note: more than a second to render.
        std::string tune = write_file(dir / "long.mus", repeat_line("T2 L1 o7 b\n", 20));
        const std::string earlier = "an earlier file, kept until a new one is complete";
        std::string target = write_file(dir / "out.wav", earlier);
        child p = spawn(renderer, {"-o", target, tune}, {});
        ASSERT_GT(p.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Rendering: a temporary file beside the target grows.
        EXPECT_EQ(dir.entries().size(), 3u);
        kill(p.pid, c.signal);
        ended e = wait_for(p);
        EXPECT_EQ(e.status, c.status) << e.err;
        std::vector<std::string> after = dir.entries();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, (std::vector<std::string>{"long.mus", "out.wav"}));
        EXPECT_TRUE(read_file(target) == earlier) << "the target was replaced";
    }
}

// Peak resident memory of one line of a 54-second note and of twenty: the
// render streams its samples to the file (the twenty-line file is 20 times
// larger, the memory not); trilvox's sound goes through a fixed ring. trilvox
// plays through the disk driver with no delay, so that its device takes
// samples as fast as the program makes them: the same path as in real time,
// only faster (20 minutes of tune in seconds).
TEST(HostileAudio, PeakMemoryStaysFlatHoweverLongTheTune)
{
    scratch_dir dir;
    std::string one = write_file(dir / "one.mus", repeat_line("T2 L1 c\n", 1));
    std::string twenty = write_file(dir / "twenty.mus", repeat_line("T2 L1 c\n", 20));
    // GNU time runs the program as its own child, so that the figure is the
    // program's alone (a child spawned from this process would inherit this
    // process's peak as its own).
    auto peak_kib = [&](const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<std::string> timed{"-f", "%M", "-o", dir / "peak", program};
        timed.insert(timed.end(), args.begin(), args.end());
        child p = spawn("/usr/bin/time", timed, env);
        ended e = wait_for(p);
        EXPECT_EQ(e.status, 0) << e.err;
        return std::atol(read_file(dir / "peak").c_str());
    };
    auto render_rss = [&](const std::string& tune) {
        long peak = peak_kib(renderer, {"-o", dir / "x.wav", tune}, {});
        struct stat s {};
        stat((dir / "x.wav").c_str(), &s);
        return std::make_pair(peak, static_cast<long long>(s.st_size));
    };
    auto play_rss = [&](const std::string& tune) {
        return peak_kib(player, {tune},
                        {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}, {"SDL_DISKAUDIODELAY", "0"}});
    };
    auto [render_one, file_one] = render_rss(one);
    auto [render_twenty, file_twenty] = render_rss(twenty);
    long play_one = play_rss(one);
    long play_twenty = play_rss(twenty);
    std::cerr << "peak RSS (KiB): trilvox-render " << render_one << " / " << render_twenty << ", trilvox "
              << play_one << " / " << play_twenty << " (one line / twenty); files " << file_one << " / "
              << file_twenty << " bytes\n";
    // At least 54 s of 16-bit samples at 48 kHz, and twenty times that.
    EXPECT_GT(file_one, 5'184'000);
    EXPECT_GT(file_twenty, 20 * (file_one - 44));
    EXPECT_LT(render_twenty - render_one, 2048);
    EXPECT_LT(play_twenty - play_one, 2048);
}

}  // namespace

// The real programs against hostile surroundings: tune files that are not
// files, cannot be read, never end or are huge; strange names; and a console
// whose input is closed or endless and whose output is closed or goes away.
// Each case must get what the program's rules give it, in bounded time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_measure.h"

extern char** environ;

namespace {

const std::string player = TRILVOX_BINARY;
const std::string renderer = TRILVOX_RENDER_BINARY;

const char banner[] =
    "TRILVOX v1.6                           Copyright (c) 2026 the TRILVOX developers";
const char hint[] = "\nFor help with the music language, type a ? and press the Enter key.\n";
const char prompt[] = "\ntune string: ";
const char abnormal_end[] = "\r\nabnormal program termination\r\n";
const char log_header[] = "start_ms\tend_ms\tdivisor\thz\n";
const char c_quarter[] = "0.000\t525.000\t4572\t260.98\n525.000\t600.000\t0\t0\n";  // «c» at the defaults

constexpr int nobody = 65534;
constexpr int cannot_drop_root = 125;  // the child's status when it could not become nobody

// How the child's surroundings are set up.
struct child_setup {
    std::string input;                // fed to standard input through a pipe...
    bool close_input = false;         // ...or standard input is closed
    bool close_output = false;        // standard output closed
    bool close_error = false;         // standard error closed
    size_t output_reader_stops = SIZE_MAX;  // bytes of output read before the reader goes away
    std::string directory;            // working directory ("": the test's)
    int inherited_fd = -1;            // a descriptor handed to the child (the test's copy is closed)
    const char* output_path = nullptr;  // standard output goes to this file instead
    bool as_nobody = false;           // run as the unprivileged user when the test is root
    int timeout_s = 60;
};

struct child_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
    bool hung = false;
};

void close_if_open(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// Runs `program` with `args` in `setup`; a run that outlives the timeout is
// killed and reported as hung.
child_result run(const std::string& program, const std::vector<std::string>& args,
                 const child_setup& setup = {})
{
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        std::abort();
    if (setup.output_reader_stops != SIZE_MAX) fcntl(out[0], F_SETPIPE_SZ, 4096);  // blocks soon

    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string audio = "SDL_AUDIODRIVER=dummy";  // live playback without a sound card
    std::vector<char*> envp{audio.data()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    bool drop_root = setup.as_nobody && geteuid() == 0;

    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(127);
        if (drop_root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(cannot_drop_root);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (setup.output_path != nullptr) {
            int file = open(setup.output_path, O_WRONLY);
            if (file < 0) _exit(127);
            dup2(file, 1);
        }
        if (setup.close_input) close(0);
        if (setup.close_output) close(1);
        if (setup.close_error) close(2);
        if (setup.inherited_fd >= 0) fcntl(setup.inherited_fd, F_SETFD, 0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (setup.inherited_fd >= 0) close(setup.inherited_fd);

    child_result result;
    size_t written = 0;
    int in_fd = in[1];
    if (setup.input.empty()) close_if_open(in_fd);
    else fcntl(in_fd, F_SETFL, O_NONBLOCK);
    int out_fd = out[0];
    int err_fd = err[0];
    if (setup.output_reader_stops == 0) close_if_open(out_fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeout_s);
    char buffer[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.hung = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        poll(fds, 3, static_cast<int>(left.count()));
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::string& text = i == 0 ? result.out : result.err;
            size_t want = sizeof buffer;
            if (i == 0 && setup.output_reader_stops - text.size() < want)
                want = setup.output_reader_stops - text.size();
            ssize_t got = read(fd, buffer, want);
            if (got > 0) text.append(buffer, static_cast<size_t>(got));
            if (got <= 0 || (i == 0 && text.size() >= setup.output_reader_stops)) close_if_open(fd);
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in_fd, setup.input.data() + written, setup.input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN) || written == setup.input.size()) close_if_open(in_fd);
        }
    }
    close_if_open(in_fd);
    close_if_open(out_fd);
    close_if_open(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A scratch directory, open to every user (a case runs as nobody), removed
// with the test.
class Hostile : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : P_tmpdir) + "/trilvox-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string write(const std::string& name, const std::string& text)
    {
        return write_file(dir_ + "/" + name, text);
    }
    std::string path(const std::string& name) { return dir_ + "/" + name; }
    std::string log() { return read_file(path("log.tsv")); }
    // trilvox-render with its speaker log in log.tsv.
    child_result render(const std::string& tune, const child_setup& setup = {})
    {
        return run(renderer, {"--events", path("log.tsv"), tune}, setup);
    }

    std::string dir_;
};

// Whether the speaker log's rows follow each other without gap or overlap.
bool rows_are_contiguous(const std::string& log)
{
    std::string end = "0.000";
    size_t at = log.find('\n') + 1;
    while (at < log.size()) {
        size_t tab = log.find('\t', at);
        size_t tab2 = log.find('\t', tab + 1);
        if (tab == std::string::npos || tab2 == std::string::npos) return false;
        if (log.compare(at, tab - at, end) != 0) return false;
        end = log.substr(tab + 1, tab2 - tab - 1);
        at = log.find('\n', tab2) + 1;
        if (at == 0) return false;
    }
    return true;
}

std::string cannot_open(const std::string& name)
{
    return std::string(banner) + "abort: can't open file " + name + "\n" + abnormal_end;
}

}  // namespace

// A directory is never opened as a tune file: the name with the default
// extension is tried next, as for any name that cannot be opened.
TEST_F(Hostile, DirectoriesAreNeverOpened)
{
    mkdir(path("song").c_str(), 0755);
    write("song.MUS", "c ; from the file\n");
    for (const std::string& program : {renderer, player}) {
        SCOPED_TRACE(program);
        child_result r = run(program, {path("song")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n from the file\n");
        EXPECT_EQ(r.err, banner);
    }
    EXPECT_EQ(render(path("song")).status, 0);
    EXPECT_EQ(log(), std::string(log_header) + c_quarter);

    mkdir(path("tunes.d").c_str(), 0755);
    struct {
        std::string name;
        std::string named;  // the name the message shows
    } cases[] = {
        {path("tunes.d"), path("tunes.d")},       // has an extension: retried as typed
        {path("song") + "/", path("song/.MUS")},  // the last component is empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& program : {renderer, player}) {
            child_result r = run(program, {c.name});
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, cannot_open(c.named));
        }
    }
}

// Files without read permission. As root every file can be read, so the
// programs then run as the unprivileged user "nobody" (65534).
TEST_F(Hostile, FilesWithoutReadPermission)
{
    write("locked.mus", "c\n");
    write("locked", "c\n");
    write("locked.MUS", "d ; the readable one\n");
    chmod(path("locked.mus").c_str(), 0);
    chmod(path("locked").c_str(), 0);
    child_setup as_nobody;
    as_nobody.as_nobody = true;
    for (const std::string& program : {renderer, player}) {
        SCOPED_TRACE(program);
        child_result r = run(program, {path("locked.mus")}, as_nobody);
        if (r.status == cannot_drop_root) GTEST_SKIP() << "running as root and cannot become nobody";
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, cannot_open(path("locked.mus")));

        // Not readable as typed: the name with the default extension is.
        r = run(program, {path("locked")}, as_nobody);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n the readable one\n");
        EXPECT_EQ(r.err, banner);
    }
}

// Devices read as text: /dev/null is an empty file; /dev/zero gives 50000 NUL
// bytes, 197 lines of nothing (a NUL ends what a line holds), and is read no
// further.
TEST_F(Hostile, DevicesAsTuneFiles)
{
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        child_result r = render(device);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n");
        EXPECT_EQ(r.err, banner);
        EXPECT_EQ(log(), log_header);
        r = run(player, {device});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n");
    }
}

// A pipe named as a file (the shell's `trilvox <(cat tune.mus)`) is read like
// one, and one that never ends is read only as far as the 50000 bytes used.
TEST_F(Hostile, PipesAreReadLikeFiles)
{
    for (const std::string& program : {renderer, player}) {
        SCOPED_TRACE(program);
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::string text = "c ; piped\n";
        ASSERT_EQ(::write(p[1], text.data(), text.size()), ssize_t(text.size()));
        close(p[1]);
        child_setup setup;
        setup.inherited_fd = p[0];
        std::string name = "/dev/fd/" + std::to_string(p[0]);
        child_result r = program == renderer ? run(program, {"--events", path("log.tsv"), name}, setup)
                                             : run(program, {name}, setup);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n piped\n");
        EXPECT_EQ(r.err, banner);
    }
    EXPECT_EQ(log(), std::string(log_header) + c_quarter);

    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        std::string block;
        for (int i = 0; i < 1000; ++i) block += "; yes\n";
        for (;;) {
            ssize_t put = ::write(p[1], block.data(), block.size());
            if (put <= 0) break;  // the reader is gone: EPIPE
            written += static_cast<size_t>(put);
        }
        close(p[1]);
    });
    child_setup setup;
    setup.inherited_fd = p[0];
    child_result r = run(renderer, {"/dev/fd/" + std::to_string(p[0])}, setup);
    writer.join();
    EXPECT_EQ(r.status, 0);
    std::string captions;
    for (int i = 0; i < 8333; ++i) captions += " yes\n";
    EXPECT_EQ(r.out, "\n" + captions + " ");  // 8333 lines of 6 bytes, then "; "
    EXPECT_LT(written.load(), 50000u + 65536u + 6000u);  // what was used, the pipe, one block
}

// Binary files play whatever their bytes say, and end: 20000 bytes of noise
// (12 minutes of music), and this program itself (up to its first Ctrl-Z).
TEST_F(Hostile, BinaryFiles)
{
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        char c = static_cast<char>(x >> 24);
        noise += c == '\x1A' ? '\x1B' : c;  // a Ctrl-Z would end the text early
    }
    for (const std::string& file : {write("noise.bin", noise), renderer}) {
        SCOPED_TRACE(file);
        child_result r = render(file);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, banner);
        std::string rows = log();
        EXPECT_EQ(rows.compare(0, sizeof log_header - 1, log_header), 0);
        EXPECT_TRUE(rows_are_contiguous(rows));
    }
}

// A file of 10 MB: the first 50000 bytes are used, the rest is never read; the
// last line, cut by the limit, has no newline.
TEST_F(Hostile, TenMegabyteFile)
{
    std::string line = ";abcde\n";
    std::string text;
    while (text.size() < 10'000'000) text += line;
    std::string tune = write("huge.mus", text);
    std::string captions;
    for (int i = 0; i < 7142; ++i) captions += "abcde\n";  // 7142 lines of 7 bytes, then 6
    for (const std::string& program : {renderer, player}) {
        SCOPED_TRACE(program);
        child_result r = run(program, {tune});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n" + captions + "abcde");
        EXPECT_EQ(r.err, banner);
    }
}

// Text that no editor writes: runs of NUL bytes, lone CRs, a Ctrl-Z with more
// behind it, no final newline, lines of 10000 characters.
TEST_F(Hostile, HostileText)
{
    struct {
        const char* label;
        std::string text;
        std::string out;
        std::string rows;
    } cases[] = {
        {"10000 characters of music", "T30000 c" + std::string(9990, ' ') + "d\n", "\n",
         "0.000\t2.000\t4572\t260.98\n2.000\t4.000\t4072\t293.02\n"},
        {"a caption of 10000 characters", ";" + std::string(9999, 'x') + "\nc\n",
         "\n" + std::string(9999, 'x') + "\n", c_quarter},
        {"1000 NUL bytes", std::string(1000, '\0') + "\nc ; after\n", "\n after\n", c_quarter},
        {"lone CRs", "\r\r\rc\r;a\rb\r", "\na\rb\r", c_quarter},
        {"a Ctrl-Z before 10000 more bytes", "c;one\n\x1A" + std::string(10000, 'c'), "\none\n",
         c_quarter},
        {"no final newline", "c;last", "\nlast", c_quarter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        child_result r = render(write("hostile.mus", c.text));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, banner);
        EXPECT_EQ(log(), log_header + c.rows);
    }
}

// Long names: the name as typed is always tried; a name that cannot take the
// default extension within 259 characters is reported as typed.
TEST_F(Hostile, LongNames)
{
    std::string long_name = path(std::string(1000 - dir_.size() - 1, 'n'));
    ASSERT_EQ(long_name.size(), 1000u);
    std::string deep = dir_;
    for (int i = 0; i < 9; ++i) {
        deep += "/" + std::string(100, char('a' + i));
        mkdir(deep.c_str(), 0755);
    }
    std::string deep_tune = deep + "/tune.mus";
    std::ofstream(deep_tune) << "c ; deep\n";
    std::ofstream(deep + "/tune.MUS") << "d\n";
    ASSERT_GT(deep_tune.size(), 900u);
    for (const std::string& program : {renderer, player}) {
        SCOPED_TRACE(program);
        child_result r = run(program, {long_name});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, cannot_open(long_name));
        r = run(program, {deep_tune});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n deep\n");
        r = run(program, {deep + "/tune"});  // "tune.MUS" is there, but too long a name
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, cannot_open(deep + "/tune"));
    }
}

// A name with spaces, bytes that are not ASCII and a leading '-' is a name:
// trilvox takes no options; trilvox-render takes it after "--".
TEST_F(Hostile, StrangeNames)
{
    std::string name = "-a tune \xc3\xa9\xff.mus";
    write(name, "c ; strange\n");
    child_setup here;
    here.directory = dir_;
    child_result r = run(player, {name}, here);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n strange\n");
    r = run(renderer, {"--events", path("log.tsv"), "--", name}, here);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n strange\n");
    EXPECT_EQ(log(), std::string(log_header) + c_quarter);
    EXPECT_EQ(run(renderer, {name}, here).status, 2);  // an unknown option without "--"

    r = run(player, {"-no such \xe9"}, here);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, cannot_open("-no such \xe9.MUS"));
}

// Standard input closed, at its end at once, or one line of 100 KB (pieces of
// 255 characters, each after its own prompt: 392 pieces and one of 41).
TEST_F(Hostile, HostileConsoleInput)
{
    std::string prompts;
    for (int i = 0; i < 394; ++i) prompts += prompt;
    struct {
        const char* label;
        bool closed;
        std::string input;
        std::string out;
    } cases[] = {
        {"closed", true, "", std::string(hint) + prompt},
        {"at its end", false, "", std::string(hint) + prompt},
        {"a line of 100 KB", false, std::string(100000, 'x') + "\n", hint + prompts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        child_setup setup;
        setup.close_input = c.closed;
        setup.input = c.input;
        child_result r = run(player, {}, setup);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, banner);
    }
}

// Standard output that cannot be written ends the run at once, through exit:
// quietly with status 141 when its reader has gone (a broken pipe), with one
// line and status 4 when it is closed or full. A failing standard error is
// no reason to stop.
TEST_F(Hostile, HostileConsoleOutput)
{
    std::string tune = write("one.mus", "c ; one\n");
    child_setup closed;
    closed.close_output = true;
    child_result r = render(tune, closed);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, std::string(banner) + "trilvox-render: can't write to standard output: Bad file descriptor\n");
    EXPECT_EQ(log(), log_header);  // nothing played, and the log did not become standard output
    r = run(player, {}, closed);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, std::string(banner) + "trilvox: can't write to standard output: Bad file descriptor\n");

    child_setup full;
    full.output_path = "/dev/full";
    r = render(tune, full);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, std::string(banner) + "trilvox-render: can't write to standard output: No space left on device\n");

    child_setup no_error;
    no_error.close_error = true;
    r = render(tune, no_error);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n one\n");
    EXPECT_EQ(log(), std::string(log_header) + c_quarter);

    // `trilvox-render … | head -c 10`, captions and then the speaker log.
    std::string captions;
    for (int i = 0; i < 3000; ++i) captions += "; a caption\n";
    child_setup head;
    head.output_reader_stops = 10;
    r = run(renderer, {write("captions.mus", captions)}, head);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.out, "\n a captio");
    EXPECT_EQ(r.err, banner);
    std::string notes;
    for (int i = 0; i < 200; ++i) notes += "T255 L64 cdefgab\n";
    // The log's reader going away ends the render there, not at its end: the
    // sound file it was writing is never finished.
    r = run(renderer, {"--events", "-", "-o", path("notes.wav"), write("notes.mus", notes)}, head);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.out, "start_ms\te");
    EXPECT_EQ(r.err, std::string(banner) + "\n");  // the front end writes to standard error here
    EXPECT_NE(access(path("notes.wav").c_str(), F_OK), 0);

    // trilvox at the prompt, its standard output a pipe that is closed at once.
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "x\n";
    child_setup gone;
    gone.output_reader_stops = 0;
    gone.input = lines;
    r = run(player, {}, gone);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, banner);
}

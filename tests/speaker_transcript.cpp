/*
 * Runs tunes and programs for the tests and hands back their output as strings. Tunes play in this
 * process with a log attached as a speaker listener, writing to memory. Programs are spawned with
 * three pipes, and one poll loop feeds the input while draining both outputs, because a child
 * stuck on a full pipe would otherwise never exit. The exit status is collected once both outputs
 * have ended.
 */
#include "speaker_transcript.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music/play_state.h"
#include "render/speaker_log.h"
#include "tools/fresh_run.h"

extern char** environ;

std::string speaker_transcript(std::initializer_list<const char*> tunes, const pc_settings& settings)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    start_fresh_run(settings);
    {
        speaker_log log(out);
        add_speaker_listener(&log);
        for (const char* tune : tunes) play_tune(tune);
        log.finish(pc_now());
        reset_pc();  // the log goes out of scope: no listener may keep it
    }
    // The stream sets text and size on a flush or close, so they are read only after this.
    std::fclose(out);
    std::string rows(text, size);
    std::free(text);
    return rows.substr(rows.find('\n') + 1);
}

program_result run_program(const std::string& program, std::initializer_list<std::string> args,
                           const std::string& input)
{
    signal(SIGPIPE, SIG_IGN);  // a program that exits early must not take the test with it
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the raw pipe ends out of the child, where a spare write end of its own
    // input would hide end of file; the dup2 copies stay open.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write ends, its reads below would never see end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    program_result result{"", "", -1};
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of input larger than the pipe would stop the draining below.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int open_outputs = 2;
    char buffer[65536];
    while (open_outputs > 0) {
        struct pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        poll(fds, in_fd >= 0 ? 3 : 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // A failed write, as when the child has closed its input, ends the feeding but not the
            // run.
            if (put < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

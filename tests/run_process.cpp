#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A pipe, or a pair of connected stream sockets used as one.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    explicit Pipe(bool socket = false)
    {
        int ends[2];
        if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC)) != 0) {
            throw std::runtime_error("pipe: " + std::string{std::strerror(errno)});
        }
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    void close_read()
    {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write()
    {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// Ends the child once its time limit is up, and sends it the signal once its time has come.
void keep_to_the_clock(pid_t pid, const ProcessOptions& options, Clock::time_point start, bool& signalled,
                       ProcessResult& result)
{
    const auto now = Clock::now();
    if (!result.timed_out && now - start >= options.time_limit) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
    }
    if (options.signal_after && !signalled && now - start >= *options.signal_after) {
        ::kill(pid, options.signal);
        signalled = true;
    }
}

// What the child writes to: standard output and standard error, each a pipe or the terminal.
struct Outputs {
    int out = -1;       // the reading end of standard output's pipe
    int err = -1;       // the reading end of standard error's pipe
    int terminal = -1;  // the pseudo-terminal's master side
    int out_probe = -1;  // the writing end of standard output's pipe, to see it full
};

// Whether the pipe (or socket) whose writing end this is has no room left.
bool pipe_is_full(int write_end)
{
    pollfd room{write_end, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
}

// Reads every output to its end at the same time, so none can fill up and stall the child (but
// a standard output left unread on purpose); sends the signal and enforces the time limit on the
// way.
void drain(Outputs& ends, pid_t pid, const ProcessOptions& options, ProcessResult& result)
{
    const auto start = Clock::now();
    bool signalled = false;
    bool out_paused = options.signal_when_stdout_full;
    const auto stop_probing = [&] {
        if (ends.out_probe >= 0) ::close(ends.out_probe);
        ends.out_probe = -1;
    };
    char buffer[65536];
    while (ends.out >= 0 || ends.err >= 0 || ends.terminal >= 0) {
        keep_to_the_clock(pid, options, start, signalled, result);
        if (out_paused && ends.out_probe >= 0 && !signalled && pipe_is_full(ends.out_probe)) {
            ::kill(pid, options.signal);
            signalled = true;
            stop_probing();
            out_paused = !options.resume_after_signal;
        }
        if (out_paused && ends.err < 0 && ends.terminal < 0) {
            // The child is gone (or killed at its time limit): what it left in the pipe is read.
            stop_probing();
            out_paused = false;
        }
        int* sources[3] = {&ends.out, &ends.err, &ends.terminal};
        std::string* sinks[3] = {&result.out, &result.err, &result.terminal};
        pollfd fds[3] = {{out_paused ? -1 : ends.out, POLLIN, 0}, {ends.err, POLLIN, 0}, {ends.terminal, POLLIN, 0}};
        if (::poll(fds, 3, 5) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll: " + std::string{std::strerror(errno)});
        }
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
                if (i == 0 && options.signal_after_lines && !signalled &&
                    static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >=
                        *options.signal_after_lines) {
                    ::kill(pid, options.signal);
                    signalled = true;
                }
                if (i == 0 && result.out.size() >= options.stdout_limit) {
                    ::close(ends.out);
                    ends.out = -1;
                }
            } else if (got == 0 || errno != EINTR) {
                // A pseudo-terminal reads EIO once the child has closed it.
                ::close(*sources[i]);
                *sources[i] = -1;
            }
        }
    }
    stop_probing();
    // The output is over; the time limit still holds while the child ends.
    while (true) {
        int wait_status = 0;
        rusage usage{};
        const pid_t ended = ::wait4(pid, &wait_status, WNOHANG, &usage);
        if (ended == pid) {
            result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
            result.peak_rss_kib = usage.ru_maxrss;
            return;
        }
        if (ended < 0 && errno != EINTR) {
            throw std::runtime_error("wait4: " + std::string{std::strerror(errno)});
        }
        keep_to_the_clock(pid, options, start, signalled, result);
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const ProcessOptions& options)
{
    Pipe out{options.stdout_socket};
    Pipe err;
    Pipe in;
    int terminal = -1;
    int terminal_child = -1;
    const bool any_terminal = options.stderr_terminal || options.stdout_terminal;
    if (any_terminal && ::openpty(&terminal, &terminal_child, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty: " + std::string{std::strerror(errno)});
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdin_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_path.c_str(), O_RDONLY, 0);
    } else if (!options.stdin_bytes.empty()) {
        posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.close_stdout) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else if (!options.stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, options.stdout_terminal ? terminal_child : out.write_end,
                                         STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, options.stderr_terminal ? terminal_child : err.write_end,
                                     STDERR_FILENO);
    // The child starts with every signal at its default and none blocked, whatever this
    // process does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (terminal_child >= 0) {
        ::close(terminal_child);
    }
    if (spawned != 0) {
        if (terminal >= 0) ::close(terminal);
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(spawned));
    }
    err.close_write();
    in.close_read();
    // Standard input is written by a thread of its own, so that a long list cannot stall the
    // child while its output is read; a child that stops reading gives EPIPE, not SIGPIPE.
    std::jthread feeder{[&in, &options] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::string_view left{options.stdin_bytes};
        while (!left.empty()) {
            const ssize_t written = ::write(in.write_end, left.data(), left.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(written));
        }
        in.close_write();
    }};

    ProcessResult result;
    Outputs ends;
    if (options.signal_when_stdout_full) {
        ends.out_probe = ::fcntl(out.write_end, F_DUPFD_CLOEXEC, 0);
    }
    out.close_write();
    if (!options.close_stdout && options.stdout_path.empty() && !options.stdout_terminal) {
        std::swap(ends.out, out.read_end);
    }
    if (!options.stderr_terminal) {
        std::swap(ends.err, err.read_end);
    }
    ends.terminal = terminal;
    drain(ends, pid, options, result);
    return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& stdout_path)
{
    ProcessOptions options;
    options.stdout_path = stdout_path;
    return run_process(program, argv, options);
}

ProcessResult run_kestrum(const std::vector<std::string>& args, const ProcessOptions& options)
{
    std::vector<std::string> argv{"kestrum"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(KESTRUM_BINARY, argv, options);
}

ProcessResult run_kestrum(const std::vector<std::string>& args, const std::string& stdout_path)
{
    ProcessOptions options;
    options.stdout_path = stdout_path;
    return run_kestrum(args, options);
}

std::string fetch_failure_reason(const std::string& err, const std::string& url)
{
    const std::string first = "Failed to fetch URL: " + url + "\n";
    if (!err.starts_with(first) || !err.ends_with('\n')) {
        return "";
    }
    const std::string reason = err.substr(first.size(), err.size() - first.size() - 1);
    return reason.find('\n') == std::string::npos ? reason : "";
}

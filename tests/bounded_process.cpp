/*
 * Runs a program as a child process under a time limit and optional memory and file size limits,
 * and collects its exit status and both output streams. The parent prepares arguments, environment
 * and limits, forks, and the child turns itself into the program. The parent then drains both
 * pipes together until each is closed, so that a child filling one is not stuck while the parent
 * waits on the other, and only then reaps the child. One deadline covers both phases, and passing
 * it kills the child.
 */
#include "bounded_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace {

// Index 0 is the read end and 1 the write end; -1 marks an end that is closed.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe()
    {
        // Close-on-exec, so that a child started by another thread meanwhile does not keep this
        // pipe open and hold off its end of file.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe: " + std::string{std::strerror(errno)});
        }
    }
    ~Pipe()
    {
        close(0);
        close(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close(int end)
    {
        if (ends[end] >= 0) {
            ::close(ends[end]);
        }
        // Resetting to -1 lets the destructor run after an explicit close without closing a
        // descriptor number that has since been reused.
        ends[end] = -1;
    }
};

std::string_view name_of(std::string_view assignment)
{
    // "PATH=/bin" gives "PATH"; without an '=' find returns npos and the whole text is the name.
    return assignment.substr(0, assignment.find('='));
}

// The test's environment with the run's variables set on top: an inherited variable of the same
// name is left out.
std::vector<std::string> environment_for(const BoundedRun& run)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited{*entry};
        const bool overridden = std::ranges::any_of(
            run.environment, [&](const std::string& own) { return name_of(own) == name_of(inherited); });
        if (!overridden) {
            result.emplace_back(inherited);
        }
    }
    result.insert(result.end(), run.environment.begin(), run.environment.end());
    return result;
}

// The pointers refer to the strings' own buffers, so the vector must outlive them and stay
// unchanged. The closing null is the end mark execve needs.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, between fork and exec: only async-signal-safe calls from here on, since the
// parent may have other threads, whose locks the child inherits held.
[[noreturn]] void become(const char* program, char* const* argv, char* const* envp, const Pipe& out, const Pipe& err,
                         const BoundedRun& run, rlimit limit, rlimit file_limit)
{
    const int null = ::open("/dev/null", O_RDONLY);
    // The descriptors dup2 makes are not close-on-exec, so the standard streams survive execve
    // while the original pipe ends close.
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out.ends[1], STDOUT_FILENO) < 0 ||
        ::dup2(err.ends[1], STDERR_FILENO) < 0) {
        ::_exit(126);
    }
    if (run.address_space_limit && ::setrlimit(RLIMIT_AS, &limit) != 0) {
        ::_exit(126);
    }
    if (run.file_size_limit && ::setrlimit(RLIMIT_FSIZE, &file_limit) != 0) {
        ::_exit(126);
    }
    ::execve(program, argv, envp);
    constexpr char message[] = "bounded_process: execve failed\n";
    // Standard error is already the pipe here, so this text ends up in the result's err.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(126);
}

}  // namespace

BoundedResult run_bounded(const std::string& program, const BoundedRun& run)
{
    // All of this allocates memory, so it has to be done before the fork.
    std::vector<std::string> arguments = run.argv;
    std::vector<std::string> environment = environment_for(run);
    const std::vector<char*> argv = pointers_to(arguments);
    const std::vector<char*> envp = pointers_to(environment);
    rlimit limit{};
    if (run.address_space_limit) {
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*run.address_space_limit);
    }
    rlimit file_limit{};
    if (run.file_size_limit) {
        file_limit.rlim_cur = file_limit.rlim_max = static_cast<rlim_t>(*run.file_size_limit);
    }

    Pipe out;
    Pipe err;
    const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork: " + std::string{std::strerror(errno)});
    }
    if (pid == 0) {
        become(program.c_str(), argv.data(), envp.data(), out, err, run, limit, file_limit);
    }
    // While the parent held a write end, its reads would never see end of file.
    out.close(1);
    err.close(1);

    BoundedResult result;
    char buffer[65536];
    std::string* sinks[2] = {&result.out, &result.err};
    Pipe* pipes[2] = {&out, &err};
    while (out.ends[0] >= 0 || err.ends[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !result.timed_out) {
            // Killing the child closes its ends of both pipes, so the loop ends soon after.
            ::kill(pid, SIGKILL);
            result.timed_out = true;
        }
        // poll skips negative descriptors, so a closed pipe needs no special case.
        pollfd fds[2] = {{out.ends[0], POLLIN, 0}, {err.ends[0], POLLIN, 0}};
        // With 2500 ms left this waits at most 1000, then the loop works out the remainder again;
        // the cap also keeps the value within int.
        const int wait_ms = result.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000));
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            ::kill(pid, SIGKILL);
            throw std::runtime_error("poll: " + std::string{std::strerror(errno)});
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, and reading goes on until read returns 0, so output
            // still buffered is kept.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                pipes[i]->close(0);
            }
        }
    }
    // A child that closed both outputs may still be running: it gets the rest of its time.
    int wait_status = 0;
    for (;;) {
        // Blocks once the child has been killed; before that it checks about every millisecond so
        // the deadline can still be enforced.
        const pid_t ended = ::waitpid(pid, &wait_status, result.timed_out ? 0 : WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
        } else if (ended == 0) {
            ::usleep(1000);
        }
    }
    // Exit code 3 gives 3, while death by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

std::string describe(const BoundedResult& result)
{
    const auto start_of = [](const std::string& text) {
        // A 1000-byte text is cut to its first 400 bytes, followed by its full size.
        constexpr std::size_t shown = 400;
        return text.size() <= shown ? "\"" + text + "\""
                                    : "\"" + text.substr(0, shown) + "\"... (" + std::to_string(text.size()) + " bytes)";
    };
    return "status " + std::to_string(result.status) + (result.timed_out ? " (killed at its time limit)" : "") +
           ", stdout " + start_of(result.out) + ", stderr " + start_of(result.err);
}

// Stop signals in batch mode while standard output (or the meter's terminal) takes nothing: a
// terminal nobody reads, a pipe nobody reads, a terminal whose output is stopped (Ctrl-S), and a
// reader that stalls and then takes the output again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "test_bytes.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bound the tests hold a run to once the signal is sent: far above the two seconds the
// program promises, so that only a run that does not end fails, whatever the machine's load.
constexpr auto end_bound = 10s;

enum class Output { pipe, terminal };

struct Case {
    const char* name;
    Output output;
    // When the signal is sent: once standard output has no room left (it is not read until
    // then), or once the first line has come (standard output read all along).
    bool signal_when_full;
    // Standard output is read again at once after the signal (else only once the run has ended).
    bool read_after_signal;
    // Standard error is a terminal whose output is stopped, as Ctrl-S stops it: the progress
    // meter's writes there block.
    bool meter_on_stopped_terminal = false;
    int signal = SIGTERM;
};

struct StoppedRun {
    int status = -1;
    bool ended = false;             // within end_bound of the signal
    std::string out;                // everything standard output received
    std::size_t before_signal = 0;  // what a pipe held when the signal was sent
};

// Reads what the descriptor has now (without waiting) onto `out`; false at its end.
bool read_available(int fd, std::string& out)
{
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

bool polled(int fd, short events)
{
    pollfd ready{fd, events, 0};
    return ::poll(&ready, 1, 0) == 1;
}

// Whether the child's standard output has taken all it can. A pipe says so itself. A terminal
// may show room that no sleeping writer is told of (the kernel frees its buffer behind the
// writer's back), so once the child has begun to write there, it is given a moment to fill it:
// a signal that comes earlier only finds the writer before the wait this case is about.
bool full(Output output, int read_end, int write_end)
{
    if (output == Output::pipe) {
        return !polled(write_end, POLLOUT);
    }
    if (!polled(read_end, POLLIN)) {
        return false;
    }
    std::this_thread::sleep_for(300ms);
    return true;
}

// Runs kestrum -i LIST with standard output as the case says, sends the signal, and waits at most
// end_bound for the run to end (then kills it).
StoppedRun run_stopped(const std::string& list, const Case& c)
{
    int read_end = -1;   // the test's side of standard output
    int write_end = -1;  // the child's side, kept open here too to see whether it has room
    if (c.output == Output::pipe) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_end = ends[0];
        write_end = ends[1];
    } else {
        EXPECT_EQ(::openpty(&read_end, &write_end, nullptr, nullptr, nullptr), 0);
        termios raw{};
        EXPECT_EQ(::tcgetattr(write_end, &raw), 0);
        ::cfmakeraw(&raw);  // the bytes as written, no newline translation
        EXPECT_EQ(::tcsetattr(write_end, TCSANOW, &raw), 0);
        ::fcntl(read_end, F_SETFD, FD_CLOEXEC);
        ::fcntl(write_end, F_SETFD, FD_CLOEXEC);
    }
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    int meter_master = -1;
    int meter_terminal = -1;
    if (c.meter_on_stopped_terminal) {
        EXPECT_EQ(::openpty(&meter_master, &meter_terminal, nullptr, nullptr, nullptr), 0);
        ::fcntl(meter_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(meter_terminal, F_SETFD, FD_CLOEXEC);
        EXPECT_EQ(::tcflow(meter_terminal, TCOOFF), 0);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO);
    if (c.meter_on_stopped_terminal) {
        posix_spawn_file_actions_adddup2(&actions, meter_terminal, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> argv{"kestrum", "-i", list};
    std::vector<char*> arguments;
    for (std::string& argument : argv) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, KESTRUM_BINARY, &actions, &attributes, arguments.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    StoppedRun run;
    const auto ended = [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) {
            return false;
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    };
    // A run whose output never fills (or never comes) is a failure of the case, not a hang.
    const auto give_up = Clock::now() + 60s;
    bool done = false;
    bool ready = false;
    while (!done && !ready && Clock::now() < give_up) {
        ready = c.signal_when_full ? full(c.output, read_end, write_end)
                                   : (read_available(read_end, run.out), run.out.find('\n') != std::string::npos);
        done = ended();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(ready) << "standard output never filled (or no line came): the case is not made";
    EXPECT_FALSE(done) << "the run ended before the signal: the case is not made";
    if (!done) {
        int held = 0;
        if (c.output == Output::pipe && ::ioctl(read_end, FIONREAD, &held) == 0) {
            run.before_signal = static_cast<std::size_t>(held);
        }
        ::kill(pid, c.signal);
        const auto bound = Clock::now() + end_bound;
        while (!(done = ended()) && Clock::now() < bound) {
            if (c.read_after_signal || !c.signal_when_full) {
                read_available(read_end, run.out);
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    run.ended = done;
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    read_available(read_end, run.out);  // a terminal's data, before its last writer closes it
    ::close(write_end);
    read_available(read_end, run.out);
    ::close(read_end);
    if (meter_master >= 0) {
        ::close(meter_terminal);
        ::close(meter_master);
    }
    return run;
}

// The lines of the output, and what follows the last newline (a line cut by a stall).
std::vector<std::string> whole_lines(const std::string& out, std::string& rest)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    rest = out.substr(start);
    return lines;
}

struct ScratchList {
    std::filesystem::path path;
    explicit ScratchList(const std::vector<std::string>& urls)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-stop-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = std::filesystem::path{pattern} / "urls.txt";
        write_file(path.string(), list_of(urls));
    }
    ~ScratchList() { std::filesystem::remove_all(path.parent_path()); }
};

}  // namespace

// Guards against a stop signal that waits for an output that takes nothing (a terminal or a pipe
// nobody reads, a terminal stopped by Ctrl-S under the meter), a cut line other than the one a
// stall left cut, lines that are not a prefix of the list, and a line begun after the signal when
// the reader takes the output again: the output then ends with the line the signal found begun.
TEST(BatchStop, TheRunEndsBySignalWhateverStandardOutputDoes)
{
    LoopbackServer server;
    // Lines of about 10 KB: more than a pipe or a terminal takes in one piece, so a full one
    // holds part of a line.
    server.serve_prefix("/p/", keep_alive_response(200, "<title>" + repeated("a long title ", 800) + "</title>"));
    std::vector<std::string> urls;
    for (int i = 0; i < 300; ++i) {
        urls.push_back(server.url("/p/" + std::to_string(i)));
    }
    const ScratchList list{urls};
    const Case cases[] = {
        {"a terminal nobody reads", Output::terminal, true, false},
        {"a pipe nobody reads", Output::pipe, true, false, false, SIGINT},
        {"a terminal read again after the signal", Output::terminal, true, true},
        {"a pipe read again after the signal", Output::pipe, true, true},
        {"the meter's terminal stopped", Output::pipe, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoppedRun run = run_stopped(list.path.string(), c);
        EXPECT_TRUE(run.ended) << "still running " << end_bound.count() << " s after the signal";
        if (!run.ended) {
            continue;
        }
        EXPECT_EQ(run.status, 128 + c.signal);
        std::string rest;
        const std::vector<std::string> lines = whole_lines(run.out, rest);
        ASSERT_LT(lines.size(), urls.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto line = nlohmann::json::parse(lines[i], nullptr, false);
            ASSERT_TRUE(line.is_object()) << "line " << i << " is not whole";
            ASSERT_EQ(line.value("url", ""), urls[i]);
        }
        if (c.read_after_signal) {
            EXPECT_EQ(rest, "") << "a line left cut while the output was read";
        }
        if (c.signal_when_full && c.read_after_signal && c.output == Output::pipe) {
            // The line the signal found begun is finished, and none begun after it.
            ASSERT_GT(run.before_signal, 0U);
            const std::size_t begun_end = run.out.find('\n', run.before_signal - 1);
            ASSERT_NE(begun_end, std::string::npos);
            EXPECT_EQ(run.out.size(), begun_end + 1) << "lines begun after the signal";
        }
    }
}

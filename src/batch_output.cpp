#include "batch_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

using Clock = std::chrono::steady_clock;

LineOutput::LineOutput(int fd, int stop) noexcept : fd_{fd}, stop_{stop}
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return;  // the writes say what is wrong
    }
    if (S_ISFIFO(status.st_mode) || ::isatty(fd) == 1) {
        // Opening the pipe or the terminal again through /proc gives a new file description,
        // whose O_NONBLOCK no other process sees (O_NOCTTY: a terminal opened so never becomes
        // the process's controlling one). Without /proc (or with the reader gone: ENXIO, or a
        // terminal opened exclusively: EBUSY) the output is written as it is, and a write then
        // fails or blocks as any program's does.
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        own_ = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own_ >= 0) {
            fd_ = own_;
        }
    } else {
        socket_ = S_ISSOCK(status.st_mode);
    }
}

LineOutput::~LineOutput()
{
    if (own_ >= 0) {
        ::close(own_);
    }
}

ssize_t LineOutput::write_some(std::string_view bytes) const noexcept
{
    return socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT) : ::write(fd_, bytes.data(), bytes.size());
}

WriteResult LineOutput::write(std::string_view line)
{
    if (stop_has_come()) {
        return WriteResult::stopped;  // no line is begun after the stop, whatever room there is
    }
    bool begun = false;
    while (!line.empty()) {
        const ssize_t written = write_some(line);
        if (written > 0) {
            line.remove_prefix(static_cast<std::size_t>(written));
            begun = true;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for_room(begun)) {
                return WriteResult::stopped;
            }
        } else {
            if (written == 0) {
                errno = EIO;  // nothing taken and no reason given
            }
            return WriteResult::failed;
        }
    }
    return WriteResult::written;
}

bool LineOutput::stop_has_come()
{
    if (!give_up_at_) {
        pollfd stop{stop_, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) {
            give_up_at_ = Clock::now() + finish_within;
        }
    }
    return give_up_at_.has_value();
}

// Waits until the output has room, or gives up: true to try the write again (an error included,
// which the write then reports), false to give up on the line.
bool LineOutput::wait_for_room(bool begun)
{
    while (true) {
        pollfd ready[2] = {{fd_, POLLOUT, 0}, {stop_, POLLIN, 0}};
        nfds_t watched = 2;
        int timeout_ms = -1;
        if (give_up_at_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*give_up_at_ - Clock::now());
            if (!begun || left.count() <= 0) {
                return false;
            }
            watched = 1;  // the stop stays readable
            timeout_ms = static_cast<int>(left.count());
        }
        const int got = ::poll(ready, watched, timeout_ms);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;
        }
        if (watched == 2 && ready[1].revents != 0) {
            give_up_at_ = Clock::now() + finish_within;
            continue;
        }
        if (ready[0].revents != 0) {
            return true;
        }
    }
}

bool Progress::has_a_screen() noexcept
{
    return ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1;
}

bool Progress::output_is_a_stream() noexcept
{
    struct stat output {};
    return ::fstat(STDOUT_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode));
}

void Progress::draw(std::size_t done, std::size_t failures, bool now)
{
    const auto at = Clock::now();
    if (!shown || (!now && at - drawn < std::chrono::milliseconds{100})) {
        return;
    }
    drawn = at;
    const double seconds = std::chrono::duration<double>(at - start).count();
    char text[160];
    const int length = std::snprintf(
        text, sizeof text, "\r%zu%s%s URLs done, %zu failed, %.0f pages/s, %.1f s\x1b[K\r", done, total ? "/" : "",
        total ? std::to_string(*total).c_str() : "", failures, seconds > 0 ? static_cast<double>(done) / seconds : 0.0,
        seconds);
    if (length > 0) {
        write_report(STDERR_FILENO, {text, std::min(sizeof text - 1, static_cast<std::size_t>(length))});
        on_screen = true;
    }
}

void Progress::clear()
{
    if (shown) {
        write_report(STDERR_FILENO, "\r\x1b[K");
        on_screen = false;
    }
}

void Progress::clear_before_lines()
{
    if (on_screen && lines_may_reach_the_screen) {
        clear();
    }
}

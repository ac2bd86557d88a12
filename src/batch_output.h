// What batch mode writes: its lines on standard output, written so that a stop is obeyed even
// while the reader of that output has stalled, and the progress meter on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include <sys/types.h>

enum class WriteResult {
    written,
    failed,   // errno says why
    stopped,  // the stop came while the output took nothing more (see LineOutput::write)
};

// Standard output for the writer. A pipe, a FIFO or a terminal is written through a file
// description of its own, opened non-blocking (the shared one stays as it is for the shell and
// the other processes on it), a socket with MSG_DONTWAIT; each then waits for room together with
// the stop. A regular file or another device is written as it is: a write(2) there that blocks
// is cut short only by the end of the process (see run_batch).
struct LineOutput {
    // `stop` is a descriptor that becomes readable when the run stops.
    LineOutput(int fd, int stop) noexcept;
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Writes the whole line: in one write(2) whenever the output has room for it, else in the
    // pieces it takes. Once the stop has come no line is begun, and one that is part-written is
    // given until finish_within after the stop to be taken; past that it stays cut (the process
    // is ending by the signal).
    WriteResult write(std::string_view line);

    static constexpr std::chrono::milliseconds finish_within{1500};

private:
    ssize_t write_some(std::string_view bytes) const noexcept;
    bool stop_has_come();
    bool wait_for_room(bool begun);

    int fd_;
    int stop_;
    int own_ = -1;  // the description of our own, for a pipe
    bool socket_ = false;
    std::optional<std::chrono::steady_clock::time_point> give_up_at_;  // once the stop has come
};

// The meter on standard error: one line, rewritten in place, at most ten times a second. The
// cursor is left at the start of its row, so that text that comes after it (from a program the
// lines are piped through, onto the same terminal) writes over it rather than beside it.
struct Progress {
    bool shown = false;
    // Standard output is a pipe or a socket, whose lines may reach the terminal through the
    // program at its other end (tee, less): the meter is taken off before lines are written.
    bool lines_may_reach_the_screen = false;
    std::optional<std::size_t> total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn{};
    bool on_screen = false;

    // Whether a meter can be shown at all: standard error is a terminal, and standard output is
    // not (as curl hides its meter then), so that no line of the output shares its row.
    static bool has_a_screen() noexcept;
    // Whether standard output is a pipe or a socket.
    static bool output_is_a_stream() noexcept;

    void draw(std::size_t done, std::size_t failures, bool now = false);
    // Takes the meter off the screen, at the end and before any other text on standard error.
    void clear();
    // Takes the meter off the screen before lines are written, where they may reach it.
    void clear_before_lines();
};

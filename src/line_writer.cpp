/*
 * Takes finished lines from one queue, writes them to standard output and answers each with a word
 * on a second queue. In ordered mode a line first goes into the held lines, and whatever is then
 * due comes out, so one arrival may write none or several. The loop ends when the queue is
 * finished, a write fails or a stop interrupts one.
 */
#include "line_writer.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include <unistd.h>

#include "held_lines.h"

namespace batch {

void write_lines(Queue<Line>& lines, Queue<Written>& written, CURLM* multi, const WriterSettings& settings,
                 Progress& progress, WriterOutcome& outcome)
{
    LineOutput output{STDOUT_FILENO, settings.stop};
    HeldLines held{settings.held_memory};
    bool stopped = false;
    const auto write_one = [&](const Line& line) {
        progress.clear_before_lines();
        if (!outcome.write_failed) {
            const WriteResult result = output.write(line.text);
            outcome.write_failed = result == WriteResult::failed;
            // Read straight after the write, before another call can change errno.
            outcome.error = outcome.write_failed ? errno : 0;
            stopped = result == WriteResult::stopped;
        }
        ++outcome.done;
        outcome.failures += line.failed ? 1 : 0;
    };
    while (!stopped && !outcome.write_failed) {
        // With progress shown the wait ends after 250 ms, so the display is redrawn even while no
        // line arrives.
        std::optional<Line> line = progress.shown ? lines.pop_for(std::chrono::milliseconds{250}) : lines.pop();
        if (!line) {
            if (lines.finished()) {
                break;
            }
            progress.draw(outcome.done, outcome.failures, true);
            continue;
        }
        Written word{.taken = 1};
        if (!settings.ordered) {
            write_one(*line);
            word.lines = 1;
        } else {
            const bool was_spilling = held.spilling();
            held.keep(std::move(*line));
            // True only for the line whose keeping ended the spilling, so the failure is told
            // once.
            word.spill_failed = was_spilling && !held.spilling();
            // If the third line comes first, then the first, then the second, the words report 0,
            // 1 and 2 lines.
            while (!stopped && !outcome.write_failed) {
                std::optional<Line> next = held.take_next();
                if (!next) {
                    break;
                }
                write_one(*next);
                ++word.lines;
            }
            if (held.stats.read_error != 0) {
                // A line that cannot be read back cannot be written: the output stops short, as
                // when standard output fails.
                outcome.write_failed = true;
                outcome.read_back_failed = true;
                outcome.error = held.stats.read_error;
            }
        }
        word.write_failed = outcome.write_failed;
        written.push(word);
        // Woken after the push, so the loop finds the word waiting.
        curl_multi_wakeup(multi);
        if (word.lines > 0) {
            progress.draw(outcome.done, outcome.failures);
        }
    }
    outcome.held = held.stats;
    progress.clear();
}

}  // namespace batch

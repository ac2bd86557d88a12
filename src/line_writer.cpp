#include "line_writer.h"

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include <unistd.h>

namespace batch {

void write_lines(Queue<Line>& lines, Queue<Written>& written, CURLM* multi, bool ordered, int stop,
                 Progress& progress, WriterOutcome& outcome)
{
    LineOutput output{STDOUT_FILENO, stop};
    std::map<std::size_t, Line> held;  // ready lines that wait for an earlier one
    std::size_t next = 0;              // the index of the line to write next, in input order
    bool stopped = false;
    const auto write_one = [&](const Line& line) {
        progress.clear_before_lines();
        if (!outcome.write_failed) {
            const WriteResult result = output.write(line.text);
            outcome.write_failed = result == WriteResult::failed;
            outcome.error = outcome.write_failed ? errno : 0;
            stopped = result == WriteResult::stopped;
        }
        ++outcome.done;
        outcome.failures += line.failed ? 1 : 0;
    };
    while (!stopped) {
        std::optional<Line> line = progress.shown ? lines.pop_for(std::chrono::milliseconds{250}) : lines.pop();
        if (!line) {
            if (lines.finished()) {
                break;
            }
            progress.draw(outcome.done, outcome.failures, true);
            continue;
        }
        std::size_t count = 0;
        if (!ordered) {
            write_one(*line);
            count = 1;
        } else {
            held.emplace(line->index, std::move(*line));
            while (!stopped && !held.empty() && held.begin()->first == next) {
                write_one(held.begin()->second);
                held.erase(held.begin());
                ++next;
                ++count;
            }
        }
        if (count > 0) {
            written.push(Written{count, outcome.write_failed});
            curl_multi_wakeup(multi);
            progress.draw(outcome.done, outcome.failures);
        }
    }
    progress.clear();
}

}  // namespace batch

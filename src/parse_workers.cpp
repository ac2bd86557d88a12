#include "parse_workers.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "page_report.h"
#include "report.h"

unsigned parse_workers(unsigned cores) noexcept
{
    return cores > 2 ? cores - 1 : std::max(1U, cores);
}

namespace batch {

void make_lines(Queue<Fetched>& fetched, Queue<Line>& lines, CURLM* multi, const Options& options)
{
    while (std::optional<Fetched> item = fetched.pop()) {
        // A body fewer waits: the loop may start another transfer.
        curl_multi_wakeup(multi);
        Line line{item->index, {}, false};
        PageLine made = Failure{};
        // Where a record read from a web archive is goes on its error line as on its report.
        std::optional<ArchivedAt> archived;
        if (auto* page = std::get_if<FetchedPage>(&item->result)) {
            archived = options.http_info ? page->archived : std::nullopt;
            made = page_report_line(item->url, std::move(*page), options);
        } else {
            archived = options.http_info ? std::move(std::get<Failure>(item->result).archived) : std::nullopt;
            made = std::move(std::get<Failure>(item->result));
        }
        if (auto* failure = std::get_if<Failure>(&made)) {
            failure->archived = std::move(archived);
            line.text = render_error_line(item->url, *failure);
            line.failed = true;
        } else {
            line.text = std::move(std::get<std::string>(made));
        }
        if (!lines.push(std::move(line))) {
            return;
        }
    }
}

}  // namespace batch

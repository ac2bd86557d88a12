/*
 * Feeds the pages of web archives into the queue that the parse workers read. read_archives opens
 * the files one after another and read_archive turns what next_page returns into queued items,
 * messages or counts in the shared WarcFeedOutcome. Its `items` and `done` are atomic, but its
 * skips, errors and faults_without_uri are plain fields, so another thread may read those only
 * after it has seen `done` set. skip_summary is meant for that moment.
 */
#include "warc_feed.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

#include "descriptor.h"

namespace batch {

namespace {

// Maps a record's damage to the error kind reported for its URI. `none` is listed so that the
// switch names each value without a default, which lets a compiler warn when a new fault is added.
ErrorKind kind_of(WarcFault fault)
{
    switch (fault) {
    case WarcFault::truncated: return ErrorKind::truncated;
    case WarcFault::too_large: return ErrorKind::too_large;
    case WarcFault::none:
    case WarcFault::bad_record: break;
    }
    return ErrorKind::bad_record;
}

// The reader's limits for pages of at most `max_page_size` bytes: a block holds the HTTP head
// beside the payload, and a larger block is kept only in part, as its page would be too large.
WarcLimits limits_for(std::size_t max_page_size)
{
    WarcLimits limits;
    limits.max_block_size = max_page_size + limits.max_head_size;
    return limits;
}

// Takes the record id and the date out of `place`, so it can be called once for each place; the
// offset and length are copied.
ArchivedAt archived_at(const std::string& file, WarcPlace& place)
{
    return ArchivedAt{.file = file,
                      .offset = place.offset,
                      .length = place.length,
                      .in_inflated_stream = place.offsets_in_inflated_stream,
                      .record_id = std::move(place.record_id),
                      .date = std::move(place.date)};
}

// The file as a message names it.
std::string said_of(const std::string& name)
{
    return name == "-" ? "standard input" : "'" + name + "'";
}

// Queues the pages of one archive; false when the queue was closed (the run stopped).
bool read_archive(int fd, const std::string& name, std::size_t max_page_size, Queue<Fetched>& fetched,
                  CURLM* multi, WarcFeedOutcome& outcome)
{
    WarcReader reader = open_warc(fd, limits_for(max_page_size));
    while (true) {
        WarcNext next = next_page(reader, max_page_size, outcome.skips);
        std::optional<Fetched> item;
        if (auto* page = std::get_if<WarcPage>(&next)) {
            // The target URI is copied into final_url here because the Fetched item below moves it
            // away. Both are the same, as an archived page is not fetched through redirects.
            FetchedPage fetched_page{.body = std::move(page->body),
                                     .http_status = page->http_status,
                                     .final_url = page->target_uri,
                                     .content_type = std::move(page->content_type),
                                     .archived = archived_at(name, page->place)};
            // The item's number is the count of items queued before it: the first is 0, across all
            // files. Damaged records take numbers from the same sequence.
            item = Fetched{outcome.items.load(), std::move(page->target_uri), std::move(fetched_page)};
        } else if (auto* fault = std::get_if<WarcRecordFault>(&next)) {
            // Without a URI there is nothing to report the failure under, so the record is
            // counted, takes no number and leaves no gap.
            if (fault->target_uri.empty()) {
                ++outcome.faults_without_uri;
                continue;
            }
            item = Fetched{outcome.items.load(), std::move(fault->target_uri),
                           Failure{kind_of(fault->fault), std::move(fault->problem), archived_at(name, fault->place)}};
        } else {
            // Each way of ending returns true, so a file that is no archive or fails midway leaves
            // a message and the next file is still read.
            switch (std::get<WarcEnd>(next)) {
            case WarcEnd::end_of_file: break;
            case WarcEnd::not_a_warc: outcome.errors.push_back(said_of(name) + " is not a web archive (WARC)"); break;
            case WarcEnd::read_error:
                outcome.errors.push_back("cannot read " + said_of(name) + ": " + std::strerror(reader.read_errno));
                break;
            }
            return true;
        }
        bool was_empty = false;
        // The count rises only after a successful push, so an item refused by a closed queue is
        // not counted. The waiting loop is woken only when the queue was empty before, which saves
        // a wakeup for each further item while others still wait there.
        if (!fetched.push(std::move(*item), &was_empty)) {
            return false;
        }
        ++outcome.items;
        if (was_empty) {
            curl_multi_wakeup(multi);
        }
    }
}

}  // namespace

void read_archives(const std::vector<std::string>& files, std::size_t max_page_size, Queue<Fetched>& fetched,
                   CURLM* multi, WarcFeedOutcome& outcome)
{
    for (const std::string& name : files) {
        if (name == "-") {
            if (!read_archive(STDIN_FILENO, name, max_page_size, fetched, multi, outcome)) {
                break;
            }
            continue;
        }
        const Descriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) {
            outcome.errors.push_back("cannot read '" + name + "': " + std::strerror(errno));
            continue;
        }
        if (!read_archive(file.fd, name, max_page_size, fetched, multi, outcome)) {
            break;
        }
    }
    // `done` is set before the wakeup, so that the woken loop finds it set, and after the last
    // write to the other fields of the outcome. Leaving the loop early on a closed queue comes
    // through here too.
    outcome.done = true;
    curl_multi_wakeup(multi);
}

std::string skip_summary(const WarcFeedOutcome& outcome)
{
    // Damaged records without a URI count in the total and come last in the list: one request and
    // one such record give "read past 2 records: 1 request, 1 damaged without a target URI".
    std::size_t total = outcome.faults_without_uri;
    std::string parts;
    for (std::size_t i = 0; i < warc_skip_count; ++i) {
        const auto skip = static_cast<WarcSkip>(i);
        const std::size_t count = outcome.skips.of(skip);
        if (count == 0) {
            continue;
        }
        total += count;
        parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + std::string{skip_name(skip)};
    }
    if (outcome.faults_without_uri > 0) {
        parts += (parts.empty() ? "" : ", ") + std::to_string(outcome.faults_without_uri) + " damaged without a target URI";
    }
    if (total == 0) {
        return "";
    }
    return "kestrum: read past " + std::to_string(total) + " record" + (total == 1 ? "" : "s") + ": " + parts;
}

}  // namespace batch

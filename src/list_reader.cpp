/*
 * Waits on the input and the stop descriptor together, cuts each piece read into entries through
 * ListLines, and pushes them numbered into the queue until one side ends the loop.
 */
#include "list_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "list.h"

namespace batch {

void read_list(int input, int stop, Queue<ListedUrl>& urls, CURLM* multi, std::string& error)
{
    std::vector<char> buffer(std::size_t{64} << 10);
    ListLines list;
    std::size_t index = 0;
    bool open = true;
    while (open) {
        pollfd ready[2] = {{input, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            break;
        }
        // Checked before the input, so a stop wins even when list bytes are ready too.
        if (ready[1].revents != 0) {
            break;
        }
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = std::strerror(errno);
            break;
        }
        if (got == 0) {
            list.end();
        } else {
            list.add({buffer.data(), static_cast<std::size_t>(got)});
        }
        // The list holds only a view of the buffer, so its entries are drained before the next
        // read overwrites it.
        while (open) {
            std::optional<ListEntry> entry = list.next();
            if (!entry) {
                break;
            }
            bool was_empty = false;
            open = urls.push(ListedUrl{index++, std::move(entry->url), std::move(entry->failure)}, &was_empty);
            if (open && was_empty) {
                curl_multi_wakeup(multi);
            }
        }
        open = open && got > 0;
    }
    // Each way out of the loop comes here, any error already stored; closing first lets the woken
    // loop find the queue closed.
    urls.close();
    curl_multi_wakeup(multi);
}

}  // namespace batch

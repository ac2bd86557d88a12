#include "list.h"

#include <cerrno>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"
#include "utf8.h"

namespace {

constexpr std::string_view white_space = " \t\r\v\f";
constexpr std::string_view cut_marker = "\xE2\x80\xA6[cut]";  // "…[cut]"

// A line that is not blank and no comment, as url_of_line takes it apart.
std::string_view url_in(std::string_view line) noexcept
{
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return trim(line, blanks_and_tabs);
}

// The text less a UTF-8 sequence that its end cuts short, so that the cut URL reads as whole
// characters.
std::string_view without_cut_character(std::string_view text) noexcept
{
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (byte < 0x80) {
            break;
        }
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            if (length > back) {
                text.remove_suffix(back);
            }
            break;
        }
    }
    return text;
}

}  // namespace

std::optional<std::string_view> url_of_line(std::string_view line) noexcept
{
    if (line.starts_with('#') || line.find_first_not_of(white_space) == std::string_view::npos) {
        return std::nullopt;
    }
    return url_in(line);
}

std::optional<ListEntry> ListLines::next()
{
    while (true) {
        // A byte order mark can arrive a byte at a time; until it is whole, what came of it is held.
        while (!list_begun_ && !piece_.empty()) {
            if (piece_.front() == utf8_byte_order_mark[mark_bytes_]) {
                piece_.remove_prefix(1);
                list_begun_ = ++mark_bytes_ == utf8_byte_order_mark.size();
            } else {
                list_begun_ = true;
                add_to_line(utf8_byte_order_mark.substr(0, mark_bytes_));
            }
        }
        if (piece_.empty()) {
            if (!ended_) {
                return std::nullopt;
            }
            if (!list_begun_) {
                list_begun_ = true;
                add_to_line(utf8_byte_order_mark.substr(0, mark_bytes_));
            }
            // The last line, when no newline ends it; once only.
            return line_begun_ ? finish_line() : std::nullopt;
        }
        const auto end = piece_.find('\n');
        add_to_line(piece_.substr(0, end));
        if (end == std::string_view::npos) {
            piece_ = {};
            continue;
        }
        piece_.remove_prefix(end + 1);
        if (auto entry = finish_line()) {
            return entry;
        }
    }
}

void ListLines::add_to_line(std::string_view bytes)
{
    if (bytes.empty()) {
        return;
    }
    if (!line_begun_) {
        line_begun_ = true;
        comment_ = bytes.front() == '#';
    }
    if (comment_) {
        return;
    }
    if (kept_.empty()) {
        bytes = trim_start(bytes, blanks_and_tabs);
    }
    content_ = content_ || bytes.find_first_not_of(white_space) != std::string_view::npos;
    const std::size_t room = max_url_length - kept_.size();
    kept_.append(bytes.substr(0, room));
    if (bytes.size() <= room || too_long_) {
        return;
    }
    // Past the bound only blanks and a carriage return that ends the line leave the URL short
    // enough: url_in drops them.
    bytes.remove_prefix(room);
    too_long_ = beyond_cr_;
    beyond_ = true;
    beyond_cr_ = bytes.ends_with('\r');
    if (beyond_cr_) {
        bytes.remove_suffix(1);
    }
    too_long_ = too_long_ || !trim_start(bytes, blanks_and_tabs).empty();
}

std::optional<ListEntry> ListLines::finish_line()
{
    std::optional<ListEntry> entry;
    if (line_begun_ && !comment_ && content_) {
        if (too_long_) {
            entry = ListEntry{std::string{without_cut_character(kept_)},
                              Failure{ErrorKind::bad_url, "URL longer than " + std::to_string(max_url_length) + " bytes"}};
            entry->url += cut_marker;
        } else {
            // What was dropped past the bound: a carriage return that ended the line, or blanks.
            if (beyond_) {
                kept_ += beyond_cr_ ? '\r' : ' ';
            }
            kept_.resize(url_in(kept_).size());
            entry = ListEntry{std::move(kept_), std::nullopt};
        }
    }
    line_begun_ = comment_ = content_ = beyond_ = beyond_cr_ = too_long_ = false;
    kept_.clear();
    return entry;
}

std::optional<std::size_t> count_urls(int input, int stop)
{
    struct stat status {};
    if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    off_t at = ::lseek(input, 0, SEEK_CUR);
    if (at < 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    ListLines lines;
    std::size_t count = 0;
    while (true) {
        pollfd stopped{stop, POLLIN, 0};
        if (::poll(&stopped, 1, 0) > 0) {
            return std::nullopt;
        }
        const ssize_t got = ::pread(input, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            lines.end();
        } else {
            at += got;
            lines.add({buffer.data(), static_cast<std::size_t>(got)});
        }
        while (lines.next()) {
            ++count;
        }
        if (got <= 0) {
            return count;
        }
    }
}

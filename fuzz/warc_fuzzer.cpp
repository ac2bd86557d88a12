// Feeds arbitrary bytes to the web archive reader and turns every record into what it gives (a
// page, a skip or a fault), holding each answer to what the reader promises: it comes to an
// end, keeps no block past its limits, places every record inside the file and after the one
// before it, and gives no page past the page limit. The first byte picks how the rest is framed:
// as it is, as one gzip stream, or as one gzip member for each piece that starts with "WARC/",
// so that the inflating paths read fuzzed records and not only fuzzed gzip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "warc_pages.h"
#include "warc_reader.h"
#include "zlib_compressed.h"

namespace {

constexpr WarcLimits limits{.max_block_size = 4096, .kept_prefix = 256, .max_head_size = 1024};
constexpr std::size_t max_page_size = 8192;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "warc reader: %s\n", what);
    std::abort();
}

// One gzip member of the text, at zlib's fastest level: what is fuzzed is the records, not the
// compression.
std::string gzipped(std::string_view text)
{
    std::optional<std::string> member = zlib_compressed(text, 1);
    if (!member) {
        fail("deflate");
    }
    return std::move(*member);
}

std::string framed(std::string_view rest, std::uint8_t selector)
{
    switch (selector % 3) {
    case 1:
        return gzipped(rest);
    case 2: {
        std::string file;
        while (!rest.empty()) {
            const std::size_t next = rest.find("WARC/", 1);
            file += gzipped(rest.substr(0, next));
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
        }
        return file;
    }
    default:
        return std::string{rest};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::string file = framed({reinterpret_cast<const char*>(data) + 1, size - 1}, data[0]);
    const int fd = memfd_create("warc", 0);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) || lseek(fd, 0, SEEK_SET) != 0) {
        fail("memfd");
    }
    WarcReader reader = open_warc(fd, limits);
    // Every record takes at least one byte of the inflated stream, which deflate makes at most
    // 1032 times as long as its input.
    const std::size_t most_records = 1032 * file.size() + 2;
    std::uint64_t end_of_last = 0;
    for (std::size_t records = 0;; ++records) {
        if (records > most_records) {
            fail("more records than the file can hold");
        }
        WarcRead read = next_record(reader);
        if (std::holds_alternative<WarcEnd>(read)) {
            if (!std::holds_alternative<WarcEnd>(next_record(reader))) {
                fail("a record after the end");
            }
            break;
        }
        WarcRecord& record = std::get<WarcRecord>(read);
        if (record.block.size() > limits.max_block_size) {
            fail("a block kept past the limit");
        }
        if (record.fault == WarcFault::too_large && record.block.size() > limits.kept_prefix) {
            fail("more of a too large block kept than its start");
        }
        if (record.fault == WarcFault::none && record.content_length != record.block.size()) {
            fail("a sound record whose block is not its Content-Length");
        }
        if ((record.fault == WarcFault::none) != record.problem.empty()) {
            fail("a fault without words, or words without a fault");
        }
        // Places in the file (every record of a plain file, those of gzip members) follow one another.
        if (!record.offsets_in_inflated_stream) {
            if (record.offset < end_of_last || record.offset + record.length > file.size()) {
                fail("a record placed outside the file or before the one before it");
            }
            end_of_last = record.offset + record.length;
        }
        const WarcItem item = page_of_record(std::move(record), max_page_size);
        if (const WarcPage* page = std::get_if<WarcPage>(&item); page != nullptr && page->body.size() > max_page_size) {
            fail("a page past the page limit");
        }
        if (const WarcRecordFault* fault = std::get_if<WarcRecordFault>(&item); fault != nullptr && fault->fault == WarcFault::none) {
            fail("a fault that is none");
        }
    }
    close(fd);
    return 0;
}

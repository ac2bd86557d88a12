// Times the inflaters a web archive of one gzip member per record can be read with: zlib's
// streaming inflate (the archive reader's), libdeflate's whole-buffer decompressor and ISA-L's
// igzip (streaming), each over the same archive in memory, then the archive reader itself over
// the same file (records found, fields read, blocks copied out; it inflates with igzip). The archive is written here: each
// page of the folder as a response record, the folder's pages repeated until the archive holds
// at least `megabytes` of records, each record gzipped at zlib's default level as crawls write
// them.
//
// warc_inflate PAGES_DIR [MEGABYTES] [RUNS] [OUT.warc.gz]
// prints, for each, the best of RUNS passes: milliseconds, inflated MB/s and records a second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "warc_reader.h"
#include "zlib_compressed.h"

namespace {

struct Archive {
    std::string bytes;
    std::size_t records = 0;
    std::size_t inflated_size = 0;
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "warc_inflate: %s\n", what.c_str());
    std::exit(1);
}

Archive make_archive(const std::filesystem::path& folder, std::size_t megabytes)
{
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".html") {
            pages.push_back(entry.path());
        }
    }
    std::ranges::sort(pages);
    if (pages.empty()) {
        fail("no .html pages in " + folder.string());
    }
    Archive archive;
    for (std::size_t round = 0; archive.inflated_size < megabytes * 1000000; ++round) {
        for (const auto& path : pages) {
            std::ifstream file{path, std::ios::binary};
            const std::string body{std::istreambuf_iterator<char>{file}, {}};
            const std::string block = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            const std::string record = "WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://corpus.example/" +
                                       std::to_string(round) + "/" + path.filename().string() +
                                       "\r\nWARC-Date: 2024-05-01T10:00:00Z\r\nWARC-Record-ID: <urn:uuid:" +
                                       std::to_string(archive.records) + ">\r\nContent-Type: application/http; msgtype=response\r\n"
                                       "Content-Length: " + std::to_string(block.size()) + "\r\n\r\n" + block + "\r\n\r\n";
            const std::optional<std::string> member = zlib_compressed(record, Z_DEFAULT_COMPRESSION);
            if (!member) {
                fail("deflate");
            }
            archive.bytes += *member;
            archive.inflated_size += record.size();
            ++archive.records;
        }
    }
    return archive;
}

// Each inflater goes through the whole archive and returns how many bytes it inflated.
std::size_t with_zlib(const std::string& archive)
{
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK) {
        fail("inflateInit2");
    }
    std::vector<unsigned char> out(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
    stream.avail_in = static_cast<uInt>(archive.size());
    std::size_t total = 0;
    while (stream.avail_in > 0) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        total += out.size() - stream.avail_out;
        if (result == Z_STREAM_END) {
            inflateReset(&stream);
        } else if (result != Z_OK) {
            fail("zlib: " + std::to_string(result));
        }
    }
    inflateEnd(&stream);
    return total;
}

// libdeflate takes a whole member and needs room for all of its output: the member's own length
// is known only once it has been inflated, so it is given the rest of the archive and tells how
// much of it the member was. A reader of a stream would have to hold a whole member first.
std::size_t with_libdeflate(const std::string& archive)
{
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor{
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor};
    // Room for the largest member, made once: zeroing 16 MB on every pass would be timed too.
    static std::vector<unsigned char> out(std::size_t{1} << 24);
    std::size_t at = 0;
    std::size_t total = 0;
    while (at < archive.size()) {
        std::size_t used = 0;
        std::size_t produced = 0;
        const libdeflate_result result = libdeflate_gzip_decompress_ex(
            decompressor.get(), archive.data() + at, archive.size() - at, out.data(), out.size(), &used, &produced);
        if (result != LIBDEFLATE_SUCCESS) {
            fail("libdeflate: " + std::to_string(static_cast<int>(result)));
        }
        at += used;
        total += produced;
    }
    return total;
}

std::size_t with_igzip(const std::string& archive)
{
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    std::vector<unsigned char> out(1 << 16);
    state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(archive.data()));
    state->avail_in = static_cast<std::uint32_t>(archive.size());
    std::size_t total = 0;
    while (state->avail_in > 0) {
        state->next_out = out.data();
        state->avail_out = static_cast<std::uint32_t>(out.size());
        const int result = isal_inflate(state.get());
        if (result != ISAL_DECOMP_OK) {
            fail("igzip: " + std::to_string(result));
        }
        total += out.size() - state->avail_out;
        if (state->block_state == ISAL_BLOCK_FINISH) {
            // The next member: the reset keeps the input where the member ended.
            std::uint8_t* next_in = state->next_in;
            const std::uint32_t avail_in = state->avail_in;
            isal_inflate_reset(state.get());
            state->crc_flag = ISAL_GZIP;
            state->next_in = next_in;
            state->avail_in = avail_in;
        }
    }
    return total;
}

// The archive reader over the file as a descriptor gives it: every record's block in hand.
std::size_t with_reader(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fail("lseek");
    }
    WarcReader reader = open_warc(fd);
    std::size_t total = 0;
    for (;;) {
        WarcRead read = next_record(reader);
        if (const WarcEnd* end = std::get_if<WarcEnd>(&read)) {
            if (*end != WarcEnd::end_of_file) {
                fail("the reader ended early");
            }
            return total;
        }
        const WarcRecord& record = std::get<WarcRecord>(read);
        if (record.fault != WarcFault::none) {
            fail("a bad record: " + record.problem);
        }
        total += record.block.size();
    }
}

template <typename Pass>
void time_it(const char* name, int runs, std::size_t expected, const Archive& archive, Pass&& pass)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t total = pass();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (total != expected) {
            fail(std::string{name} + " gave " + std::to_string(total) + " bytes, not " + std::to_string(expected));
        }
        best = std::min(best, took.count());
    }
    std::printf("%-28s %9.1f ms %9.1f MB/s %10.0f records/s\n", name, best * 1000,
                static_cast<double>(archive.inflated_size) / best / 1e6, static_cast<double>(archive.records) / best);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: warc_inflate PAGES_DIR [MEGABYTES] [RUNS] [OUT.warc.gz]\n");
        return 2;
    }
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const Archive archive = make_archive(argv[1], megabytes);
    if (argc > 4) {
        std::ofstream{argv[4], std::ios::binary}.write(archive.bytes.data(), static_cast<std::streamsize>(archive.bytes.size()));
    }
    std::printf("archive: %zu records, %.1f MB inflated, %.1f MB as gzip members\n", archive.records,
                static_cast<double>(archive.inflated_size) / 1e6, static_cast<double>(archive.bytes.size()) / 1e6);
    const int fd = memfd_create("warc", 0);
    if (fd < 0 || write(fd, archive.bytes.data(), archive.bytes.size()) != static_cast<ssize_t>(archive.bytes.size())) {
        fail("memfd");
    }
    time_it("zlib (streaming)", runs, archive.inflated_size, archive, [&] { return with_zlib(archive.bytes); });
    time_it("libdeflate (whole members)", runs, archive.inflated_size, archive, [&] { return with_libdeflate(archive.bytes); });
    time_it("ISA-L igzip (streaming)", runs, archive.inflated_size, archive, [&] { return with_igzip(archive.bytes); });
    std::size_t blocks = 0;
    with_reader(fd);
    blocks = with_reader(fd);
    time_it("archive reader (igzip)", runs, blocks, archive, [&] { return with_reader(fd); });
    close(fd);
    return 0;
}

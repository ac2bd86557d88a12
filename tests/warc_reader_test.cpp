// The archive reader and the pages it gives: records built here, framed each way archives are
// written (plain, one gzip member a record, one gzip stream), damaged each way archives get
// damaged; payloads in each coding a server may send; and archives wget writes of pages the test
// server serves.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zstd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ascii.h"
#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"
#include "warc_pages.h"
#include "warc_reader.h"

using namespace std::literals;

namespace {

// Tests the archive reader and the step from record to page inside the test process. Helpers build
// records as bytes, frame them plainly or with gzip, and put them behind a descriptor. The reader
// is then asked for record after record until it answers with an end, and the outcome is turned
// into short text lines, so a whole reading is compared at once. The page tests hand each record
// on to page_of_record, which takes it by move, or let next_page do both steps and count what it
// passes over. Archives written by wget check the same path on records not made here.
std::string brotli_compressed(std::string_view text)
{
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // Goes in as the room there is and comes back as the bytes written, which the resize below
    // then cuts the string to. Zeros left behind the stream would become part of the payload.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// ZSTD_compressBound gives room for the worst case, so a single call is enough. What the call
// returns is either a size or an error code, and ZSTD_isError tells which.
std::string zstd_compressed(std::string_view text)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

// One record as writers write it: the version line, the named fields, the block, two line breaks.
std::string warc_record(std::string_view type, std::string_view uri, std::string_view block,
                        std::string_view extra_fields = {}, std::string_view version = "1.0")
{
    std::string record = "WARC/" + std::string{version} + "\r\nWARC-Type: " + std::string{type} + "\r\n";
    // With an empty `uri` the field is left out altogether, as a warcinfo record has no target.
    if (!uri.empty()) {
        record += "WARC-Target-URI: " + std::string{uri} + "\r\n";
    }
    record += "WARC-Date: 2024-05-01T10:00:00Z\r\nWARC-Record-ID: <urn:uuid:" + std::string{uri} + ">\r\n";
    record += extra_fields;
    // A Content-Length among the extra fields takes the place of the true one. That is how the
    // cases below make a record lie about its size while still having just one such field.
    if (extra_fields.find("Content-Length") == std::string_view::npos) {
        record += "Content-Length: " + std::to_string(block.size()) + "\r\n";
    }
    return record + "\r\n" + std::string{block} + "\r\n\r\n";
}

// Each of the head fields must end in its own line break, as the empty line that closes the head
// is added right behind them. With no fields the head is the status line alone.
std::string http_block(std::string_view head_fields, std::string_view body, std::string_view status = "200 OK")
{
    return "HTTP/1.1 " + std::string{status} + "\r\n" + std::string{head_fields} + "\r\n" + std::string{body};
}

// The extra fields go into the record's head, not the HTTP head: a WARC-Truncated passed here is
// the archive writer's word, not the server's.
std::string response(std::string_view uri, std::string_view body, std::string_view extra_fields = {})
{
    return warc_record("response", uri, http_block("Content-Type: text/html\r\n", body), extra_fields);
}

// A descriptor reading the bytes, as a file would give them.
int descriptor_of(std::string_view bytes)
{
    // A file that lives in memory: it can be read and sought like one on disk, and nothing is left
    // to delete. The caller has to close it.
    const int fd = memfd_create("warc", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Writing left the position at the end. Without going back, the reader would meet the end of
    // the file at once and take the archive for an empty one.
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

// Every record read from the descriptor, and how the reading ended.
struct ReadBack {
    std::vector<WarcRecord> records;
    WarcEnd end = WarcEnd::end_of_file;
};

ReadBack read_fd(int fd, const WarcLimits& limits)
{
    ReadBack back;
    // The descriptor stays the caller's: it is not closed here, and must stay open until this
    // function returns.
    WarcReader reader = open_warc(fd, limits);
    // No test archive has a thousand records: more means the reader is not getting on.
    for (int turn = 0; turn < 1000; ++turn) {
        WarcRead read = next_record(reader);
        if (const WarcEnd* end = std::get_if<WarcEnd>(&read)) {
            back.end = *end;
            // Asks once more after the end, to hold the reader to giving the same answer again
            // rather than starting over or reading on.
            EXPECT_EQ(std::get<WarcEnd>(next_record(reader)), *end) << "the end is the answer from then on";
            return back;
        }
        // The record is moved out of the answer, which is thrown away at the end of the turn, so
        // large blocks aren't copied.
        back.records.push_back(std::move(std::get<WarcRecord>(read)));
    }
    ADD_FAILURE() << "the reader did not come to an end";
    return back;
}

// Opens, reads to the end and closes. The records are still used after the close, so they can't
// depend on the descriptor.
ReadBack read_bytes(std::string_view bytes, const WarcLimits& limits = {})
{
    const int fd = descriptor_of(bytes);
    ReadBack back = read_fd(fd, limits);
    close(fd);
    return back;
}

std::string_view fault_name(WarcFault fault)
{
    // Indexed by the value of the enum, so the order must be that in which WarcFault declares its
    // values, with none written as "ok". The index is not checked: a new value needs its name
    // here.
    constexpr std::string_view names[] = {"ok", "truncated", "too_large", "bad_record"};
    return names[static_cast<std::size_t>(fault)];
}

std::string_view end_name(WarcEnd end)
{
    // In the order of the values of WarcEnd, as with the fault names above.
    constexpr std::string_view names[] = {"end", "not_a_warc", "read_error"};
    return names[static_cast<std::size_t>(end)];
}

// Each record as "TYPE URI FAULT", then how the reading ended.
std::vector<std::string> summary(const ReadBack& back)
{
    std::vector<std::string> lines;
    for (const WarcRecord& record : back.records) {
        // Parts that are empty still leave their spaces, which is why the expected lines have odd
        // gaps: "warcinfo  ok" has no URI, and "  bad_record" has neither a type nor a URI.
        lines.push_back(record.type + " " + record.target_uri + " " + std::string{fault_name(record.fault)});
    }
    lines.push_back(std::string{end_name(back.end)});
    return lines;
}

// How an archive's records are framed.
enum class Framing { plain, gzip_per_record, gzip_stream };
constexpr Framing framings[] = {Framing::plain, Framing::gzip_per_record, Framing::gzip_stream};
// Runs parallel to the enum: the tests index it with the framing's value to name the failing case.
constexpr std::string_view framing_names[] = {"plain", "gzip per record", "gzip stream"};

// Per record, every piece becomes a gzip member of its own and the members are simply put one
// after another. As one stream, the pieces are joined first and compressed together, so nothing in
// the compressed bytes marks where a record starts. A piece need not be a record: junk is framed
// the same way.
std::string framed(const std::vector<std::string>& pieces, Framing framing)
{
    std::string file;
    for (const std::string& piece : pieces) {
        file += framing == Framing::gzip_per_record ? gzipped(piece) : piece;
    }
    return framing == Framing::gzip_stream ? gzipped(file) : file;
}

const std::string page_a = page_around("<h1>A</h1>");
const std::string page_b = page_around("<h1>B</h1>");

struct ReaderCase {
    std::string name;
    std::vector<std::string> pieces;  // one gzip member each when gzip per record
    std::vector<std::string> expected;
    WarcLimits limits{};
};

// Every row is read in all three framings against the same expected lines, so a row can only state
// what doesn't depend on the framing. Damage that exists in gzip alone has its own test further
// down.
std::vector<ReaderCase> reader_cases()
{
    const std::string info = warc_record("warcinfo", "", "software: test\r\n");
    const std::string request = warc_record("request", "http://a.example/", "GET / HTTP/1.1\r\nHost: a.example\r\n\r\n");
    const std::string a = response("http://a.example/", page_a);
    const std::string b = response("http://b.example/", page_b);
    std::string cut = response("http://cut.example/", page_a);
    // Four of the 40 bytes are the closing line breaks, so the block lacks its last 36. The head
    // is untouched and the record can still be named.
    cut.resize(cut.size() - 40);
    // Content-Lengths that lie by a few bytes either way.
    const std::string short_length = warc_record("response", "http://short.example/", http_block("", page_a),
                                                 "Content-Length: " + std::to_string(page_a.size()) + "\r\n");
    // The HTTP head here is 19 bytes, so the true length is the page plus 19. The record above
    // says 19 too few. This one says 41 too many: in a plain file that takes in the 4 closing
    // bytes and 37 bytes of the next record, whose start must then be found again by going back.
    const std::string long_length = warc_record("response", "http://long.example/", http_block("", page_a),
                                                "Content-Length: " + std::to_string(page_a.size() + 60) + "\r\n");
    // A number that fits in 64 bits but lies far past any file here, so the record counts as cut
    // by the file's end. The row with 18446744073709551617 is different: that is 2^64 + 1, which
    // would wrap round to 1 if overflow went unnoticed, and it must be a bad record.
    const std::string huge_length = warc_record("response", "http://huge.example/", "HTTP/1.1 200 OK\r\n\r\n",
                                                "Content-Length: 99999999999999\r\n");
    return {
        {"records of each version in file order",
         {info, request, a, warc_record("response", "http://b.example/", http_block("", page_b), {}, "1.1"),
          warc_record("resource", "http://c.example/", page_a, "Content-Type: text/html\r\n", "0.18")},
         {"warcinfo  ok", "request http://a.example/ ok", "response http://a.example/ ok",
          "response http://b.example/ ok", "resource http://c.example/ ok", "end"}},
        {"a record the writer says it cut", {response("http://t.example/", page_a, "WARC-Truncated: length\r\n"), b},
         {"response http://t.example/ truncated", "response http://b.example/ ok", "end"}},
        {"a record cut by the end of the file", {a, cut},
         {"response http://a.example/ ok", "response http://cut.example/ truncated", "end"}},
        {"a file that ends inside a record head", {a, "WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://h.example/\r\n"},
         {"response http://a.example/ ok", "response http://h.example/ truncated", "end"}},
        {"a file that ends inside the target URI's line", {a, "WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://h.exa"},
         {"response http://a.example/ ok", "response  truncated", "end"}},
        {"bytes that are no record head between records", {a, "HTTP/1.1 200 OK\r\n\r\njunk\r\n\r\n", b},
         {"response http://a.example/ ok", "  bad_record", "response http://b.example/ ok", "end"}},
        {"a version line that is no version", {a, "WARC/x.y\r\nWARC-Type: response\r\nContent-Length: 2\r\n\r\nab\r\n\r\n", b},
         {"response http://a.example/ ok", "  bad_record", "response http://b.example/ ok", "end"}},
        {"a Content-Length too short", {short_length, b},
         {"response http://short.example/ bad_record", "response http://b.example/ ok", "end"}},
        {"a Content-Length too long swallows the next record, which is found again", {a, long_length, b, a},
         {"response http://a.example/ ok", "response http://long.example/ bad_record", "response http://b.example/ ok",
          "response http://a.example/ ok", "end"}},
        {"a Content-Length far past the end of the file", {a, huge_length},
         {"response http://a.example/ ok", "response http://huge.example/ truncated", "end"}},
        {"a head without a Content-Length",
         {"WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://n.example/\r\n\r\nabc\r\n\r\n", b},
         {"response http://n.example/ bad_record", "response http://b.example/ ok", "end"}},
        {"a block larger than the limit is read past", {a, response("http://big.example/", repeated("x", 5000)), b},
         {"response http://a.example/ ok", "response http://big.example/ too_large", "response http://b.example/ ok", "end"},
         WarcLimits{.max_block_size = 4096, .kept_prefix = 100}},
        {"a head longer than the limit", {"WARC/1.0\r\nX: " + repeated("y", 3000) + "\r\n\r\n", b},
         {"  bad_record", "response http://b.example/ ok", "end"},
         WarcLimits{.max_head_size = 1024}},
        {"records larger than the reader's chunks",
         {response("http://1.example/", repeated(page_a, 1500)), response("http://2.example/", repeated(page_b, 500)),
          long_length, response("http://3.example/", repeated(page_b, 2500))},
         {"response http://1.example/ ok", "response http://2.example/ ok", "response http://long.example/ bad_record",
          "response http://3.example/ ok", "end"}},
        {"a block many chunks past the limit is read past", {response("http://big.example/", repeated(page_a, 20000)), b},
         {"response http://big.example/ too_large", "response http://b.example/ ok", "end"},
         WarcLimits{.max_block_size = 100000, .kept_prefix = 1000}},
        {"a record cut short runs straight into the next one",
         {"WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://cut.example/\r\nContent-Length: 900\r\n\r\n"
          "HTTP/1.1 200 OK\r\n\r\n<p>cut",
          b, a},
         {"response http://cut.example/ bad_record", "response http://b.example/ ok", "response http://a.example/ ok", "end"}},
        {"megabytes of bytes that are no record after a record", {a, repeated("x", 3 << 20), b},
         {"response http://a.example/ ok", "  bad_record", "response http://b.example/ ok", "end"}},
        {"a Content-Length past 64 bits",
         {"WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://o.example/\r\nContent-Length: 18446744073709551617\r\n\r\nab\r\n\r\n", b},
         {"response http://o.example/ bad_record", "response http://b.example/ ok", "end"}},
        {"line breaks by the hundred thousand between records", {a, repeated("\r\n", 100000), b},
         {"response http://a.example/ ok", "response http://b.example/ ok", "end"}},
        {"extra line breaks between records", {a, "\r\n\r\n\n", b},
         {"response http://a.example/ ok", "response http://b.example/ ok", "end"}},
        {"not a WARC", {page_a}, {"not_a_warc"}},
        {"an empty file", {""}, {"not_a_warc"}},
    };
}

// Compares the whole reading, records and end together, so a record that is lost, doubled or out
// of place fails its row. Rows with limits of their own pass them on, the others use the defaults.
TEST(WarcReader, ReadsAndResynchronisesInEveryFraming)
{
    for (const ReaderCase& c : reader_cases()) {
        for (const Framing framing : framings) {
            SCOPED_TRACE(c.name + ", " + std::string{framing_names[static_cast<int>(framing)]});
            // An empty file stays empty whatever its framing would be.
            const std::string file = c.pieces == std::vector<std::string>{""} ? "" : framed(c.pieces, framing);
            EXPECT_EQ(summary(read_bytes(file, c.limits)), c.expected);
        }
    }
}

// The bytes with `count` of them flipped from `from` on (the bits of `mask`).
std::string spoiled(std::string bytes, std::size_t from, std::size_t count, unsigned char mask = 0x5A)
{
    // The range must lie within the bytes, as the indexing isn't checked. XOR with a mask other
    // than zero changes each byte for certain, where writing a fixed value might happen to leave
    // one as it was.
    for (std::size_t i = from; i < from + count; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ mask);
    }
    return bytes;
}

// A gzip member that does not inflate is one bad record: those before and after it are read.
TEST(WarcReader, GzipMemberThatDoesNotInflate)
{
    const std::string a = gzipped(response("http://a.example/", page_a));
    const std::string b = gzipped(response("http://b.example/", page_b));
    // Twenty repeats make the member long enough for its middle to be well past the record's head.
    // The head then inflates before the damage is met, and the record is named in the expected
    // lines.
    std::string broken = gzipped(response("http://broken.example/", repeated("<p>some text " + page_a, 20)));
    // Bytes flipped past the member's start, where its deflate data are.
    for (std::size_t i = broken.size() / 2; i < broken.size() / 2 + 16; ++i) {
        broken[i] = static_cast<char>(broken[i] ^ 0x5A);
    }
    std::string cut = gzipped(response("http://cut.example/", page_a));
    // Half of the member is still enough to inflate the record's head. What follows decides the
    // fault: with another member behind it the record is bad, with the end of the file it is
    // truncated.
    cut.resize(cut.size() / 2);
    const std::string third = gzipped(response("http://c.example/", page_a));
    const std::string a_ok = "response http://a.example/ ok";
    const std::string b_ok = "response http://b.example/ ok";
    const std::string b_bad = "response http://b.example/ bad_record";
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> expected;
    };
    // The positions follow the gzip layout: bytes 0 and 1 are the magic, byte 3 the flags, the
    // deflate data start at byte 10 when no optional fields are present, and the last 8 bytes are
    // checksum and size. So size - 7 lies in the checksum, and size - 14 for three bytes hits the
    // end of the data just before the trailer. Changing bytes 12 to 15 leaves nothing to inflate,
    // hence a record without type or URI.
    const Case cases[] = {
        // Members that give nothing at all: the record is told of, with its target URI where
        // its head still inflates from the deflate data.
        {"a member whose header's flags are damaged", a + spoiled(b, 3, 1) + third,
         {a_ok, b_bad, "response http://c.example/ ok", "end"}},
        {"a member whose magic is damaged", a + spoiled(b, 0, 1) + third, {a_ok, b_bad, "response http://c.example/ ok", "end"}},
        {"the file's first member's magic damaged", spoiled(b, 1, 1) + a, {b_bad, a_ok, "end"}},
        // The second is found by the search after the first: its flags (a header checksum said to
        // follow) leave it looking like a member.
        {"two members in a row with damaged headers", a + spoiled(b, 3, 1) + spoiled(third, 3, 1, 0x02) + a,
         {a_ok, b_bad, "response http://c.example/ bad_record", a_ok, "end"}},
        // The second's header is as writers write it: no false start among the first's bytes.
        {"a damaged header, then damaged Huffman tables", a + spoiled(b, 0, 1) + spoiled(third, 12, 4) + a,
         {a_ok, b_bad, "  bad_record", a_ok, "end"}},
        {"a member whose Huffman tables are damaged", a + spoiled(b, 12, 4) + third,
         {a_ok, "  bad_record", "response http://c.example/ ok", "end"}},
        {"a member damaged past its record head", a + spoiled(b, b.size() - 14, 3) + third,
         {a_ok, b_bad, "response http://c.example/ ok", "end"}},
        {"a member whose checksum is damaged", a + spoiled(b, b.size() - 7, 1) + third,
         {a_ok, b_bad, "response http://c.example/ ok", "end"}},
        {"a member the file's end cuts before anything of it inflates", a + b.substr(0, 12), {a_ok, "  truncated", "end"}},
        {"bytes that begin as a member after the last one", a + "\x1f\x8bnot gzip at all", {a_ok, "  bad_record", "end"}},
        {"zeros after the last member", a + std::string(512, '\0'), {a_ok, "end"}},
        {"corrupt member", a + broken + b,
         {"response http://a.example/ ok", "response http://broken.example/ bad_record", "response http://b.example/ ok", "end"}},
        {"member cut short, the next one written after it", a + cut + b,
         {"response http://a.example/ ok", "response http://cut.example/ bad_record", "response http://b.example/ ok", "end"}},
        {"member cut short by the end of the file", a + cut,
         {"response http://a.example/ ok", "response http://cut.example/ truncated", "end"}},
        {"gzip of something else", gzipped(page_a), {"not_a_warc"}},
        {"the gzip magic and nothing else", "\x1f\x8b\x08\x00 this is no deflate data"s, {"not_a_warc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not run through the framings: these files are gzip bytes already, and the damage sits at
        // places counted in those bytes.
        EXPECT_EQ(summary(read_bytes(c.file)), c.expected);
    }
}

// A member that gives nothing is placed at its own bytes, to the next member: read again from
// there alone, it is the same damaged record, with the fields of its head that still inflate.
TEST(WarcReader, AMemberThatGivesNothingIsPlacedAtItsBytes)
{
    const std::string a = gzipped(response("http://a.example/", page_a));
    // Only byte 0 is changed, so the deflate data behind the header are whole and the head's
    // fields can be got from them.
    const std::string b = spoiled(gzipped(warc_record("response", "http://b.example/", http_block("", page_b))), 0, 1);
    const std::string file = a + b + a;
    const ReadBack back = read_bytes(file);
    // An ASSERT, because the records are reached by index below. The extra parentheses keep the
    // commas of the braces from splitting the macro's arguments.
    ASSERT_EQ(summary(back), (std::vector<std::string>{"response http://a.example/ ok", "response http://b.example/ bad_record",
                                                       "response http://a.example/ ok", "end"}));
    const WarcRecord& lost = back.records[1];
    EXPECT_EQ(lost.offset, a.size());
    // The place runs right up to the next good member, so the record after it starts at a.size() +
    // b.size() with no bytes left out or counted twice.
    EXPECT_EQ(lost.length, b.size());
    EXPECT_FALSE(lost.offsets_in_inflated_stream);
    EXPECT_EQ(lost.record_id, "<urn:uuid:http://b.example/>");
    EXPECT_EQ(lost.date, "2024-05-01T10:00:00Z");
    EXPECT_EQ(lost.problem, "a gzip member that does not inflate");
    EXPECT_EQ(back.records[2].offset, a.size() + b.size());
    // Cut out by itself the member has no good neighbour to be recognised by. It must still be
    // taken for an archive, and not answered with not_a_warc.
    const ReadBack alone = read_bytes(std::string_view{file}.substr(lost.offset, lost.length));
    ASSERT_EQ(alone.records.size(), 1u);
    EXPECT_EQ(alone.records[0].target_uri, "http://b.example/");
    EXPECT_EQ(alone.records[0].fault, WarcFault::bad_record);
}

// The fields, the block, and where each record is: read again from its offset and length alone,
// as a crawl's index is used, each record gives itself back.
TEST(WarcReader, FieldsAndPlacesOfRecords)
{
    // The second record has its URI in angle brackets, as some writers put it, and the reader is
    // to give it without them. Its ID keeps them, since the helper builds the ID from the text it
    // was given. It also has a Content-Type in the record's head beside the one in the HTTP head,
    // to show which of the two content_type holds.
    const std::vector<std::string> pieces = {
        warc_record("warcinfo", "", "software: test\r\n"),
        warc_record("response", "<http://a.example/x?y=1>", http_block("Content-Type: text/html\r\n", page_a),
                    "Content-Type: application/http; msgtype=response\r\n"),
        response("http://b.example/", page_b),
    };
    for (const Framing framing : framings) {
        SCOPED_TRACE(framing_names[static_cast<int>(framing)]);
        const std::string file = framed(pieces, framing);
        const ReadBack back = read_bytes(file);
        ASSERT_EQ(back.records.size(), 3u);
        const WarcRecord& a = back.records[1];
        EXPECT_EQ(a.version, "1.0");
        EXPECT_EQ(a.type, "response");
        EXPECT_EQ(a.target_uri, "http://a.example/x?y=1");
        EXPECT_EQ(a.record_id, "<urn:uuid:<http://a.example/x?y=1>>");
        EXPECT_EQ(a.date, "2024-05-01T10:00:00Z");
        EXPECT_EQ(a.content_type, "application/http; msgtype=response");
        EXPECT_EQ(a.block, http_block("Content-Type: text/html\r\n", page_a));
        // The length is that of the block alone: the two line breaks behind it belong to neither.
        EXPECT_EQ(a.content_length, a.block.size());
        // Adds up the lengths seen so far. Each record has to start where the one before it ended,
        // so a length covers the head, the block and the closing line breaks, and the records
        // together cover the file.
        std::uint64_t expected_offset = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const WarcRecord& record = back.records[i];
            EXPECT_EQ(record.offsets_in_inflated_stream, framing == Framing::gzip_stream);
            // Per record, the length is that of the compressed member; in one stream, places count
            // the inflated bytes, which are those of the piece itself. Compressing the piece again
            // relies on gzipped giving the same bytes for the same input.
            const std::uint64_t length = framing == Framing::gzip_per_record ? gzipped(pieces[i]).size() : pieces[i].size();
            EXPECT_EQ(record.offset, expected_offset);
            EXPECT_EQ(record.length, length);
            expected_offset += length;
            // In one gzip stream the offsets don't point into the compressed file, so a record
            // can't be cut out of it and read alone.
            if (framing != Framing::gzip_stream) {
                const ReadBack alone = read_bytes(std::string_view{file}.substr(record.offset, record.length));
                ASSERT_EQ(alone.records.size(), 1u);
                EXPECT_EQ(alone.records[0].block, record.block);
                EXPECT_EQ(alone.records[0].fault, WarcFault::none);
            }
        }
    }
}

// Standard input is a pipe: read in chunks, never sought.
TEST(WarcReader, ReadsFromAPipe)
{
    std::vector<std::string> pieces;
    std::vector<std::string> bodies;
    for (int i = 0; i < 40; ++i) {
        // The sizes jump between 1 and 1201 copies of the page: i = 6 gives 1 + 6 * 200 = 1201,
        // and i = 7 is back to 1. The number at the end makes every body different, so bytes given
        // to the wrong record are noticed.
        bodies.push_back(repeated(page_a, static_cast<std::size_t>(1 + i % 7 * 200)) + std::to_string(i));
        pieces.push_back(response("http://p.example/" + std::to_string(i), bodies.back()));
    }
    // One stream for all forty, so the state of the inflating has to carry over from one read to
    // the next and across the records.
    const std::string file = framed(pieces, Framing::gzip_stream);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Writes from a thread of its own because a pipe holds a limited amount: writing everything
    // before the first read would block for good once it was full.
    std::thread writer([&] {
        for (std::size_t at = 0; at < file.size();) {
            // At most 1000 bytes at a time, and going on from what was really written, as a write
            // to a pipe may take less than it was offered.
            const ssize_t wrote = write(ends[1], file.data() + at, std::min<std::size_t>(1000, file.size() - at));
            if (wrote <= 0) {
                break;
            }
            at += static_cast<std::size_t>(wrote);
        }
        // Closing this end is what lets the reader see an end of file. Left open, the last read
        // would wait for ever.
        close(ends[1]);
    });
    const ReadBack back = read_fd(ends[0], {});
    // Joined before the read end is closed: a write to a pipe that nobody can read any more raises
    // SIGPIPE, which would end the whole test program.
    writer.join();
    close(ends[0]);
    ASSERT_EQ(back.records.size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(back.records[i].target_uri, "http://p.example/" + std::to_string(i));
        EXPECT_EQ(back.records[i].block, http_block("Content-Type: text/html\r\n", bodies[i]));
        EXPECT_EQ(back.records[i].fault, WarcFault::none);
    }
    EXPECT_EQ(back.end, WarcEnd::end_of_file);
}

// A descriptor that cannot be read (a directory) ends the records with its error, not as a file
// that is no archive.
TEST(WarcReader, ReadErrorEndsTheRecords)
{
    // Opening a directory for reading succeeds, but reading from it fails with EISDIR. So the
    // error comes at the first read and not at the open.
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    WarcReader reader = open_warc(fd);
    EXPECT_EQ(std::get<WarcEnd>(next_record(reader)), WarcEnd::read_error);
    // The reader keeps the error number itself, so a caller needn't look at errno before some
    // other call changes it.
    EXPECT_EQ(reader.read_errno, EISDIR);
    close(fd);
}

// What a page_of_record answer is, in a line: "page STATUS CHARSET|BODY", "skip NAME",
// "FAULT URI".
std::string item_summary(const WarcItem& item)
{
    if (const WarcPage* page = std::get_if<WarcPage>(&item)) {
        // A dash stands for what is absent: a resource record has no HTTP status, and a page whose
        // Content-Type names no charset has none to give. The body comes last because it may hold
        // any character, the separator too.
        return "page " + (page->http_status ? std::to_string(*page->http_status) : "-") + " " +
               page->charset.value_or("-") + "|" + page->body;
    }
    if (const WarcSkip* skip = std::get_if<WarcSkip>(&item)) {
        return "skip " + std::string{skip_name(*skip)};
    }
    const WarcRecordFault& fault = std::get<WarcRecordFault>(item);
    return std::string{fault_name(fault.fault)} + " " + fault.target_uri;
}

std::string hex(std::size_t size)
{
    std::string digits;
    // The body runs at least once, so 0 gives "0" and not an empty string. Digits come lowest
    // first and are put in front: 41 gives 9, then 2, which reads "29".
    do {
        digits.insert(digits.begin(), hex_digits_lower[size % 16]);
        size /= 16;
    } while (size > 0);
    return digits;
}

// The body as chunks of several sizes, with an extension and a trailer.
std::string chunks(std::string_view body)
{
    // The chunk sizes are hexadecimal: 5, 1a for 26 and A for 10, together 41 bytes, and the last
    // chunk takes the rest. The body must be longer than 41 bytes, since a last chunk of size 0
    // would end the body there. Small and capital digits are both used on purpose of the coding,
    // which allows either.
    return "5\r\n" + std::string{body.substr(0, 5)} + "\r\n" + "1a;ext=1\r\n" + std::string{body.substr(5, 26)} + "\r\n" +
           "A\r\n" + std::string{body.substr(31, 10)} + "\r\n" + hex(body.size() - 41) + "\r\n" +
           std::string{body.substr(41)} + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
}

TEST(WarcPages, PayloadsHeadsAndTypes)
{
    // The body is UTF-8 while most rows declare ISO-8859-1. Since the expected body is the same
    // bytes beside the declared name, this also shows that the page is handed on without being
    // decoded to another charset.
    const std::string html = page_around("<p>Caf\xC3\xA9</p>");
    struct Case {
        std::string name;
        std::string record;  // one record, read by the reader
        std::string expected;
        // The limit is on the payload after decoding and is itself allowed: 5000 bytes pass with a
        // limit of 5000 and are too large with 4999. The row with 100000 compressed letters is
        // small as sent but goes past its limit of 50000 while inflating.
        std::size_t max_page_size = std::size_t{1} << 20;
    };
    const auto served = [](std::string_view fields, std::string_view body, std::string_view status = "200 OK") {
        return warc_record("response", "http://s.example/", http_block(fields, body, status));
    };
    const std::string ct = "Content-Type: text/html; charset=ISO-8859-1\r\n";
    // A coding that is declared but not there, or that breaks off, doesn't lose the page: the body
    // is then given as it was sent. "gzip, br" names the codings in the order they were applied,
    // so br is undone first. The type is judged before a truncation is told of: a cut HTML page is
    // a fault, while a cut image is passed over as not_html like a whole one.
    const Case cases[] = {
        {"html as sent", served(ct, html), "page 200 ISO-8859-1|" + html},
        {"xhtml", served("Content-Type: application/xhtml+xml\r\n", html), "page 200 -|" + html},
        {"no type, a body that looks like html", served("", "\n  <!DOCTYPE html><p>x"), "page 200 -|\n  <!DOCTYPE html><p>x"},
        {"no type, a comment first", served("", "<!-- x --><p>"), "page 200 -|<!-- x --><p>"},
        {"no type, a body that is text", served("", "<pre>x</pre>"), "skip not_html"},
        {"an image", served("Content-Type: image/png\r\n", "\x89PNG"), "skip not_html"},
        {"a repeated Content-Type: the last counts", served("Content-Type: text/plain\r\nContent-Type: text/html; charset=koi8-r\r\n", html),
         "page 200 koi8-r|" + html},
        {"an error page is a page", served(ct, html, "404 Not Found"), "page 404 ISO-8859-1|" + html},
        {"an interim answer first",
         warc_record("response", "http://s.example/", "HTTP/1.1 100 Continue\r\n\r\n" + http_block(ct, html, "201 Created")),
         "page 201 ISO-8859-1|" + html},
        {"a redirect", served("Location: /b\r\nContent-Type: text/html\r\n", "<p>moved", "301 Moved"), "skip redirect"},
        {"chunked", served(ct + "Transfer-Encoding: chunked\r\n", chunks(html)), "page 200 ISO-8859-1|" + html},
        {"said chunked, is not", served(ct + "Transfer-Encoding: chunked\r\n", html), "page 200 ISO-8859-1|" + html},
        {"chunks cut short", served(ct + "Transfer-Encoding: chunked\r\n", "5\r\nabcde\r\n9\r\nabc"),
         "page 200 ISO-8859-1|5\r\nabcde\r\n9\r\nabc"},
        {"gzip", served(ct + "Content-Encoding: gzip\r\n", gzipped(html)), "page 200 ISO-8859-1|" + html},
        {"x-gzip in capitals", served(ct + "Content-Encoding: X-GZIP\r\n", gzipped(html)), "page 200 ISO-8859-1|" + html},
        {"said gzip, is not", served(ct + "Content-Encoding: gzip\r\n", html), "page 200 ISO-8859-1|" + html},
        {"deflate wrapped", served(ct + "Content-Encoding: deflate\r\n", gzipped(html, DeflateWrapping::zlib)), "page 200 ISO-8859-1|" + html},
        {"deflate raw", served(ct + "Content-Encoding: deflate\r\n", gzipped(html, DeflateWrapping::raw)), "page 200 ISO-8859-1|" + html},
        {"said deflate, is not", served(ct + "Content-Encoding: deflate\r\n", html), "page 200 ISO-8859-1|" + html},
        {"br", served(ct + "Content-Encoding: br\r\n", brotli_compressed(html)), "page 200 ISO-8859-1|" + html},
        {"said br, is not", served(ct + "Content-Encoding: br\r\n", html), "page 200 ISO-8859-1|" + html},
        {"zstd", served(ct + "Content-Encoding: zstd\r\n", zstd_compressed(html)), "page 200 ISO-8859-1|" + html},
        {"said zstd, is not", served(ct + "Content-Encoding: zstd\r\n", html), "page 200 ISO-8859-1|" + html},
        {"gzip cut short is taken as is", served(ct + "Content-Encoding: gzip\r\n", gzipped(html).substr(0, 30)),
         "page 200 ISO-8859-1|" + gzipped(html).substr(0, 30)},
        {"two codings, last first", served(ct + "Content-Encoding: gzip, br\r\n", brotli_compressed(gzipped(html))),
         "page 200 ISO-8859-1|" + html},
        {"chunked and gzip", served(ct + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n", chunks(gzipped(html))),
         "page 200 ISO-8859-1|" + html},
        {"a gzip bomb past the page limit", served(ct + "Content-Encoding: gzip\r\n", gzipped(repeated("a", 100000))),
         "too_large http://s.example/", 50000},
        {"a payload past the page limit", served(ct, repeated("a", 5000)), "too_large http://s.example/", 4999},
        {"a payload at the page limit", served(ct, repeated("a", 5000)), "page 200 ISO-8859-1|" + repeated("a", 5000), 5000},
        {"an HTTP head that is none", served(ct, html, "abc"), "bad_record http://s.example/"},
        {"a dns response", warc_record("response", "dns:a.example", "20240501100000\na.example. 300 IN A 10.0.0.1\n",
                                       "Content-Type: text/dns\r\n"),
         "skip not_http"},
        {"truncated html", warc_record("response", "http://t.example/", http_block(ct, html), "WARC-Truncated: time\r\n"),
         "truncated http://t.example/"},
        {"truncated inside the HTTP head", warc_record("response", "http://t.example/", "HTTP/1.1 200 OK\r\nContent-Type: tex",
                                                       "WARC-Truncated: length\r\n"),
         "truncated http://t.example/"},
        {"truncated image", warc_record("response", "http://t.example/", http_block("Content-Type: image/gif\r\n", "GIF89a"),
                                        "WARC-Truncated: length\r\n"),
         "skip not_html"},
        {"resource html", warc_record("resource", "file:///a.html", html, "Content-Type: text/html; charset=utf-8\r\n"),
         "page - utf-8|" + html},
        {"resource html by its looks", warc_record("resource", "file:///a", html), "page - -|" + html},
        {"resource log", warc_record("resource", "metadata://log", "log text", "Content-Type: text/plain\r\n"), "skip not_html"},
        {"revisit", warc_record("revisit", "http://s.example/", http_block(ct, "")), "skip revisit"},
        {"request", warc_record("request", "http://s.example/", "GET / HTTP/1.1\r\n\r\n"), "skip request"},
        {"metadata", warc_record("metadata", "http://s.example/", "via: x\r\n"), "skip metadata"},
        {"warcinfo", warc_record("warcinfo", "", "software: x\r\n"), "skip warcinfo"},
        {"conversion", warc_record("conversion", "http://s.example/", "text"), "skip conversion"},
        {"an unknown type", warc_record("mystery", "http://s.example/", "text"), "skip other_type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not const, because the record is moved into page_of_record below. The reader uses its
        // default limits here, so a too_large answer comes from the row's page limit.
        ReadBack back = read_bytes(c.record);
        ASSERT_EQ(back.records.size(), 1u);
        EXPECT_EQ(item_summary(page_of_record(std::move(back.records[0]), c.max_page_size)), c.expected);
    }
}

// An archive read page by page: the records between pages counted by why they gave none, a
// damaged record given in its place among the pages.
TEST(WarcPages, NextPageCountsWhatItPassesOver)
{
    // Seven records: two give pages, and the one without a Content-Length gives a fault between
    // them. The other four are passed over, each for a reason of its own: warcinfo, request,
    // revisit and a style sheet.
    const std::string file = framed({warc_record("warcinfo", "", "software: test\r\n"),
                                     warc_record("request", "http://a.example/", "GET / HTTP/1.1\r\n\r\n"),
                                     response("http://a.example/", page_a),
                                     "WARC/1.0\r\nWARC-Type: response\r\n\r\nno length\r\n\r\n",
                                     warc_record("revisit", "http://a.example/", ""),
                                     warc_record("response", "http://b.example/", http_block("Content-Type: text/css\r\n", "p{}")),
                                     response("http://b.example/", page_b)},
                                    Framing::gzip_per_record);
    const int fd = descriptor_of(file);
    WarcReader reader = open_warc(fd);
    // Handed to every call and added to by each, so after the loop it holds the counts for the
    // whole archive.
    WarcSkipCounts skips;
    std::vector<std::string> got;
    // A bound well above the number of records, so that a reader that doesn't get on fails the
    // comparison below rather than hanging the test.
    for (int turn = 0; turn < 100; ++turn) {
        WarcNext next = next_page(reader, 1 << 20, skips);
        if (const WarcEnd* end = std::get_if<WarcEnd>(&next)) {
            got.push_back(std::string{end_name(*end)});
            break;
        }
        if (const WarcPage* page = std::get_if<WarcPage>(&next)) {
            got.push_back(page->target_uri + " " + std::to_string(page->body.size()));
        } else {
            got.push_back(std::string{fault_name(std::get<WarcRecordFault>(next).fault)});
        }
    }
    close(fd);
    EXPECT_EQ(got, (std::vector<std::string>{"http://a.example/ " + std::to_string(page_a.size()), "bad_record",
                                             "http://b.example/ " + std::to_string(page_b.size()), "end"}));
    std::vector<std::string> counted;
    // Goes through the reasons by their enum value, so the names come in that order and not in the
    // order the records were met. Reasons with a count of zero are left out, which makes the
    // comparison below fail on any unexpected one.
    for (std::size_t i = 0; i < warc_skip_count; ++i) {
        if (skips.counts[i] > 0) {
            counted.push_back(std::string{skip_name(static_cast<WarcSkip>(i))} + " " + std::to_string(skips.counts[i]));
        }
    }
    EXPECT_EQ(counted, (std::vector<std::string>{"warcinfo 1", "request 1", "revisit 1", "not_html 1"}));
}

// A record too large to keep still says what it holds: an HTML one is too_large, another type
// is passed over as such.
TEST(WarcPages, TooLargeRecordsKeepTheirHead)
{
    // Each body is 8 * 1000 = 8000 bytes, well past the block limit of 2048. The 512 bytes that
    // are kept hold the whole HTTP head, and with it the Content-Type that decides between the two
    // answers.
    const WarcLimits limits{.max_block_size = 2048, .kept_prefix = 512};
    const std::string big = repeated("<p>x</p>", 1000);
    const std::string file = warc_record("response", "http://big.example/", http_block("Content-Type: text/html\r\n", big)) +
                             warc_record("response", "http://video.example/", http_block("Content-Type: video/mp4\r\n", big));
    ReadBack back = read_bytes(file, limits);
    ASSERT_EQ(back.records.size(), 2u);
    EXPECT_LE(back.records[0].block.size(), 512u);
    // The page limit of 1 << 20 is far above 8000 bytes, so it is the fault the reader set on the
    // record that makes this too_large, not the limit given here.
    EXPECT_EQ(item_summary(page_of_record(std::move(back.records[0]), 1 << 20)), "too_large http://big.example/");
    EXPECT_EQ(item_summary(page_of_record(std::move(back.records[1]), 1 << 20)), "skip not_html");
}

// Archives wget writes of the test server's pages, compressed and not: every HTML response is a
// page with the body the server sent, in the order fetched, and the rest is passed over.
TEST(WarcPages, ArchivesWrittenByWget)
{
    const std::string wget_path = "/usr/bin/wget";
    // Without wget the test is skipped and not failed, so the rest of the suite can run on a
    // machine that lacks it.
    if (!std::filesystem::exists(wget_path)) {
        GTEST_SKIP() << "wget is not installed (Debian: wget)";
    }
    LoopbackServer server;
    const std::string corpus_page = file_bytes(KESTRUM_SOURCE_DIR "/tests/data/realistic-news-article.html");
    // The byte E9 is a letter in windows-1252 but not valid UTF-8 here. The body must come back
    // with this very byte, and the charset beside it as the header names it.
    const std::string latin = page_around("<p>Caf\xE9</p>");
    const std::string html = page_around("<h1>Served</h1>");
    // The fields must each end in a line break, as the empty line follows them directly.
    // Connection: close tells wget that the server ends the connection after the answer.
    const auto reply = [](std::string_view status, std::string_view fields, std::string_view body) {
        return "HTTP/1.1 " + std::string{status} + "\r\nConnection: close\r\n" + std::string{fields} + "\r\n" + std::string{body};
    };
    // Counts the bytes that are sent: for the gzip page it is given the compressed body, not the
    // HTML. The chunked page has no such field, as its chunks say their own sizes.
    const auto sized = [](std::string_view body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
    server.serve("/a.html", reply("200 OK", "Content-Type: text/html; charset=utf-8\r\n" + sized(corpus_page), corpus_page));
    server.serve("/latin.html", reply("200 OK", "Content-Type: text/html; charset=windows-1252\r\n" + sized(latin), latin));
    server.serve("/style.css", reply("200 OK", "Content-Type: text/css\r\n" + sized("p { color: red }"), "p { color: red }"));
    server.serve("/chunked.html", reply("200 OK", "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n", chunks(html)));
    server.serve("/gzip.html", reply("200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n" + sized(gzipped(html)),
                                     gzipped(html)));
    server.serve("/missing.html", reply("404 Not Found", "Content-Type: text/html\r\n" + sized(html), html));
    struct Expected {
        std::string path;
        std::string body;
        long status;
    };
    // The pages in the order of the URLs below, less the style sheet. The chunked and the gzip
    // page are expected with the plain HTML, so both codings must have been undone, though the
    // archive holds them as sent.
    const std::vector<Expected> pages = {
        {"/a.html", corpus_page, 200}, {"/latin.html", latin, 200}, {"/chunked.html", html, 200},
        {"/gzip.html", html, 200},     {"/missing.html", html, 404},
    };
    std::vector<std::string> urls;
    // The style sheet stands between two pages, so passing over it must not disturb the order of
    // those around it.
    for (const std::string path : {"/a.html", "/style.css", "/latin.html", "/chunked.html", "/gzip.html", "/missing.html"}) {
        urls.push_back(server.url(path));
    }
    // The process number in the name keeps test runs that go on at the same time out of each
    // other's files.
    const std::filesystem::path folder = std::filesystem::path{testing::TempDir()} / ("warc-wget-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    write_file((folder / "urls").string(), list_of(urls));
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "gzip" : "no compression");
        const std::string name = compressed ? "gz" : "plain";
        // --no-config keeps the settings of whoever runs the test from changing what is written.
        // One try and a timeout bound the wait if the server doesn't answer.
        std::vector<std::string> argv = {"wget", "-q", "--no-config", "--tries=1", "--timeout=20",
                                         "--warc-file=" + (folder / name).string(), "-i", (folder / "urls").string(),
                                         "-P", (folder / (name + "-files")).string()};
        if (!compressed) {
            argv.push_back("--no-warc-compression");
        }
        const ProcessResult wget = run_process(wget_path, argv);
        // wget's status is 8 when a page answered with an error status, as /missing.html does.
        ASSERT_TRUE(wget.status == 0 || wget.status == 8) << wget.err;
        const std::string archive = file_bytes((folder / (name + (compressed ? ".warc.gz" : ".warc"))).string());
        // The two bytes are the gzip magic. This makes sure the option took effect, as otherwise
        // both turns might test the same framing.
        ASSERT_EQ(archive.starts_with("\x1f\x8b"), compressed);

        ReadBack back = read_bytes(archive);
        EXPECT_EQ(back.end, WarcEnd::end_of_file);
        std::vector<WarcPage> found;
        WarcSkipCounts skips;
        std::uint64_t last_offset = 0;
        // Counted before the loop below, which moves the records away. How many resource records
        // wget adds is left open, and the number is used again for the count of records that are
        // not HTML.
        const auto resources = static_cast<std::size_t>(
            std::ranges::count_if(back.records, [](const WarcRecord& record) { return record.type == "resource"; }));
        EXPECT_GE(resources, 1u);
        for (WarcRecord& record : back.records) {
            EXPECT_EQ(record.fault, WarcFault::none) << record.target_uri << ": " << record.problem;
            EXPECT_FALSE(record.offsets_in_inflated_stream);
            // A record may not start before the one ahead of it ends. With the check after the
            // loop that the last one ends at the size of the file, no record overlaps another or
            // reaches past the end.
            EXPECT_GE(record.offset, last_offset);
            last_offset = record.offset + record.length;
            // The record is given away here, so its fault, its problem and its place have to be
            // read before this line.
            WarcItem item = page_of_record(std::move(record), 1 << 24);
            if (WarcPage* page = std::get_if<WarcPage>(&item)) {
                found.push_back(std::move(*page));
            } else if (const WarcSkip* skip = std::get_if<WarcSkip>(&item)) {
                skips.add(*skip);
            } else {
                ADD_FAILURE() << item_summary(item);
            }
        }
        EXPECT_EQ(last_offset, archive.size());
        // The text after the check is built only when it fails: it then lists the URIs that were
        // found, to show which page is missing or too many.
        ASSERT_EQ(found.size(), pages.size()) << [&] {
            std::string uris;
            for (const WarcPage& page : found) {
                uris += page.target_uri + " ";
            }
            return uris;
        }();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(pages[i].path);
            EXPECT_EQ(found[i].target_uri, server.url(pages[i].path));
            EXPECT_EQ(found[i].body, pages[i].body);
            EXPECT_EQ(found[i].http_status, pages[i].status);
        }
        // Index 1 is /latin.html. The name comes from the Content-Type the server sent, which wget
        // stored with the response.
        EXPECT_EQ(found[1].charset, "windows-1252");
        EXPECT_EQ(skips.of(WarcSkip::warcinfo), 1u);
        // One request for each URL in the list, the style sheet and the missing page included: six
        // in all.
        EXPECT_EQ(skips.of(WarcSkip::request), urls.size());
        // The style sheet, and wget's own resource records (its arguments and its log, as text).
        EXPECT_EQ(skips.of(WarcSkip::not_html), 1u + resources);
        EXPECT_GE(skips.of(WarcSkip::metadata), 1u);
    }
    // Reached when no ASSERT above has failed, as those return from the test at once. After such a
    // failure the archives are still there to look at.
    std::filesystem::remove_all(folder);
}

}  // namespace

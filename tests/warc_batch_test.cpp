// kestrum --warc end to end: archives written by wget from the loopback server, and hand-made
// ones with damaged records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "run_process.h"
#include "test_bytes.h"

namespace {

// Runs kestrum as a child process over web archives and checks its output lines, its exit status
// and what it says on standard error. The reference for an archive written by wget is kestrum's
// own output when it fetches the same URLs from the loopback server, so the fetches come first and
// every later comparison leans on them. The other tests build records by hand, spoil some of them,
// and write them to a temporary directory before the run. Output is split into lines and mostly
// parsed as JSON. With --http-info, the place each line gives is used to cut that record out of
// the archive and run it again alone.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in{text};
    // The newline that ends the last line adds no empty line after it: "a\nb\n" gives two lines.
    // So the size of the result can be compared with the number of records that should give a
    // line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A site of three pages linked from its front page, one of them KOI8-R as only its Content-Type
// says, beside a style sheet and a robots.txt that are no HTML.
void serve_site(LoopbackServer& server)
{
    // The links stand in the order a, b, c, which is the order of the page list in the test below.
    // The archive's lines are compared with that list place by place, so reordering the links
    // means reordering the list.
    server.serve("/", http_response(200,
                                    "<html><head><title>Front</title></head><body><h1>Front</h1>"
                                    "<a href=\"/a.html\">a</a> <a href=\"/b.html\">b</a> <a href=\"/c.html\">c</a>"
                                    "<link rel=stylesheet href=\"/s.css\"></body></html>",
                                    "Content-Type: text/html\r\n"));
    // The bytes E9 and C0 are not valid UTF-8 where they stand, and the page itself names no
    // charset. The title comes out the same from the archive as from the fetch only if the charset
    // of the recorded HTTP head is used there too.
    server.serve("/a.html", http_response(200, "<html><head><title>Caf\xe9</title></head><body><h1>\xc0 la carte</h1>",
                                          "Content-Type: text/html; charset=koi8-r\r\n"));
    server.serve("/b.html",
                 http_response(200,
                               "<html><head><title>B</title><meta name=description content=\"about b\">"
                               "<meta property=og:title content=\"B of og\"></head><body><h1>B</h1></body></html>",
                               "Content-Type: text/html; charset=utf-8\r\n"));
    // An error answer with an HTML body still counts as a page: the test expects four lines for
    // its four URLs, this one among them.
    server.serve("/c.html", http_response(404, "<html><head><title>Not here</title></head><body>gone</body></html>",
                                          "Content-Type: text/html\r\n"));
    server.serve("/s.css", http_response(200, "h1 { color: red }", "Content-Type: text/css\r\n"));
    // With -r wget asks for robots.txt by itself, so the archive holds this response as well, and
    // it must give no line.
    server.serve("/robots.txt", http_response(404, "none", "Content-Type: text/plain\r\n"));
}

TEST(WarcBatch, EveryHtmlResponseOfWgetsArchiveIsTheLineOfItsPageFetched)
{
    LoopbackServer server;
    serve_site(server);
    // The front page first, then its links in document order, as a recursive wget fetches them.
    const std::vector<std::string> pages{server.url("/"), server.url("/a.html"), server.url("/b.html"),
                                         server.url("/c.html")};
    ProcessOptions list;
    list.stdin_bytes = list_of(pages);
    const ProcessResult fetched = run_kestrum({"-i", "-", "--no-progress", "--preview"}, list);
    const std::vector<std::string> expected = lines_of(fetched.out);
    // Stops here if a page gave no line, since everything below is measured against these lines.
    // The 404 page has to be among them.
    ASSERT_EQ(expected.size(), pages.size()) << fetched.err;
    // A second fetch, now with the HTTP members. It is what the --http-info lines of the archive
    // must equal once their "warc" member is taken out.
    const std::vector<std::string> expected_http =
        lines_of(run_kestrum({"-i", "-", "--no-progress", "--preview", "--http-info"}, list).out);
    ASSERT_EQ(expected_http.size(), pages.size());

    struct Case {
        const char* name;
        std::vector<std::string> wget_options;
        const char* suffix;
    };
    const Case cases[] = {
        {"gzip per record", {}, ".warc.gz"},
        {"uncompressed", {"--no-warc-compression"}, ".warc"},
    };
    // Each case gets a fresh directory, so a file left by one framing can't stand in for the
    // archive the other should have written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDirectory directory;
        const std::string base = (directory.path / "site").string();
        // One level of recursion takes the front page and what it links to. The first element is
        // the program's own name, argv[0], as run_process gets the path separately. -P keeps the
        // downloaded tree out of the working directory.
        std::vector<std::string> wget{"wget",   "-q", "-r", "-l", "1", "-P", (directory.path / "tree").string(),
                                      "--warc-file=" + base};
        wget.insert(wget.end(), c.wget_options.begin(), c.wget_options.end());
        wget.push_back(server.url("/"));
        const ProcessResult written = run_process("/usr/bin/wget", wget);
        // wget says 8 when a page it fetched answered with an error, as c.html does.
        ASSERT_TRUE(written.status == 0 || written.status == 8) << written.err;
        const std::string archive = base + c.suffix;
        ASSERT_TRUE(std::filesystem::exists(archive));

        const ProcessResult from_file = run_kestrum({"--warc", archive, "--no-progress", "--preview"});
        EXPECT_EQ(from_file.status, 0) << from_file.err;
        // The whole vectors are compared, so both the text of the lines and their order, that of
        // the archive, must match the fetch.
        EXPECT_EQ(lines_of(from_file.out), expected);
        // Its requests, the log wget keeps as a resource and its metadata are read past, counted.
        EXPECT_NE(from_file.err.find("kestrum: read past "), std::string::npos) << from_file.err;
        EXPECT_NE(from_file.err.find(" request"), std::string::npos) << from_file.err;
        EXPECT_NE(from_file.err.find(" metadata"), std::string::npos) << from_file.err;

        // From standard input, and the same archive twice: its lines twice, in order, also when
        // the workers are free to finish in any order (--unordered, the lines then sorted).
        ProcessOptions from_stdin;
        from_stdin.stdin_path = archive;
        // Two sources in one run: "-" reads the archive from standard input, then the same file is
        // opened by its path. The four expected lines must come out as eight, the first source's
        // before the second's.
        const ProcessResult piped = run_kestrum({"--warc", "-", archive, "--no-progress", "--preview"}, from_stdin);
        std::vector<std::string> twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        EXPECT_EQ(lines_of(piped.out), twice) << piped.err;
        const ProcessResult unordered =
            run_kestrum({"--warc", archive, archive, "--no-progress", "--preview", "--unordered"});
        std::vector<std::string> unordered_lines = lines_of(unordered.out);
        std::sort(unordered_lines.begin(), unordered_lines.end());
        // Sorted only now, because the comparison with the piped run above needs the lines in
        // archive order.
        std::sort(twice.begin(), twice.end());
        EXPECT_EQ(unordered_lines, twice);

        // --http-info: the fetched page's members, and where its record is: the bytes there,
        // read alone as a ranged read gives them, are the same page.
        const ProcessResult located = run_kestrum({"--warc", archive, "--no-progress", "--preview", "--http-info"});
        const std::vector<std::string> located_lines = lines_of(located.out);
        // The loop uses the same index for the located lines, expected and expected_http, so their
        // sizes have to agree before it starts.
        ASSERT_EQ(located_lines.size(), expected.size()) << located.err;
        const std::string bytes = file_bytes(archive);
        for (std::size_t i = 0; i < located_lines.size(); ++i) {
            nlohmann::json line = nlohmann::json::parse(located_lines[i]);
            // A copy, not a reference: the next statement erases the member from the line, and the
            // values are still needed after that.
            const nlohmann::json where = line.at("warc");
            line.erase("warc");
            // Compared as parsed JSON, so the order of the members in the text doesn't matter,
            // while a missing or extra member still fails.
            EXPECT_EQ(line, nlohmann::json::parse(expected_http[i]));
            EXPECT_EQ(where.at("file"), archive);
            // False in both framings: the offsets count bytes of the file as it lies on disk. That
            // is what lets the slice below be cut straight from the file's bytes, a whole gzip
            // member in the compressed case.
            EXPECT_EQ(where.at("in_inflated_stream"), false);
            EXPECT_TRUE(where.at("record_id").get<std::string>().starts_with("<urn:uuid:")) << where;
            EXPECT_FALSE(where.at("date").get<std::string>().empty());
            ProcessOptions alone;
            alone.stdin_bytes = bytes.substr(where.at("offset").get<std::size_t>(), where.at("length").get<std::size_t>());
            // Here the raw output is compared, so the newline that lines_of dropped is put back.
            // It also shows that the slice gives exactly one line and nothing after it.
            EXPECT_EQ(run_kestrum({"--warc", "-", "--no-progress", "--preview"}, alone).out, expected[i] + "\n");
        }
    }
}

// A WARC/1.0 record of `type` for `uri` holding `block`.
std::string warc_record(std::string_view type, std::string_view uri, std::string_view block,
                        std::string_view extra_headers = {})
{
    // The target URI field is written even for an empty `uri`, which leaves a field without a
    // value. The record called nameless below uses that to have no URI to tell of. Date and record
    // ID are the same for every record.
    std::string record = "WARC/1.0\r\nWARC-Type: ";
    record += type;
    record += "\r\nWARC-Target-URI: ";
    record += uri;
    record += "\r\nWARC-Date: 2024-05-01T12:00:00Z\r\nWARC-Record-ID: <urn:uuid:00000000-0000-0000-0000-000000000001>\r\n"
              "Content-Type: application/http; msgtype=response\r\nContent-Length: ";
    // The length counts the block alone, not the two line breaks that close the record. Extra
    // headers must each bring their own line break, because the empty line that ends the head
    // follows them directly.
    record += std::to_string(block.size());
    record += "\r\n";
    record += extra_headers;
    record += "\r\n";
    record += block;
    record += "\r\n\r\n";
    return record;
}

// A whole HTTP response to put in a record's block. The title is what tells one page from another,
// so a test can see from an output line which record it came from.
std::string page_titled(std::string_view title)
{
    return http_response(200, "<html><head><title>" + std::string{title} + "</title></head><body></body></html>",
                         "Content-Type: text/html\r\n");
}

// Twelve records go in and nine lines come out, in the order of the files and of the records in
// them. The request, the nameless record and the unread member give no line and are only counted
// on standard error. Damage makes the exit status 1 but doesn't keep the later records from being
// read.
TEST(WarcBatch, DamagedRecordsAreTheirUrisErrorLinesAndTheRunGoesOn)
{
    TestDirectory directory;
    // Uncompressed: a good record, one its writer cut, a request and its response, one cut with
    // no target URI to tell of, and one the file's end cuts.
    const std::string cut = warc_record("response", "http://example.test/cut", page_titled("cut"));
    // The cut record must stay last, since it is the end of the file that cuts it. Of the 40 bytes
    // it lost, four are the closing line breaks and 36 belong to the block. Its head is whole, so
    // its URI can still be named.
    const std::string plain = warc_record("response", "http://example.test/one", page_titled("one")) +
                              warc_record("response", "http://example.test/short", page_titled("short"),
                                          "WARC-Truncated: length\r\n") +
                              warc_record("request", "http://example.test/two", "GET /two HTTP/1.1\r\n\r\n") +
                              warc_record("response", "", page_titled("nameless"), "WARC-Truncated: length\r\n") +
                              warc_record("response", "http://example.test/two", page_titled("two")) +
                              cut.substr(0, cut.size() - 40);
    // One gzip member a record: one does not inflate past its record's head, and two give
    // nothing at all, one for a damaged header (its head still inflates from its deflate data)
    // and one for damaged Huffman tables (nothing of it can be read).
    const auto spoiled = [](std::string member, std::size_t from, std::size_t step = 3, std::size_t end = 0) {
        // An `end` of 0 means up to the last 8 bytes, which leaves the gzip trailer of checksum
        // and size as it was. The member must be at least 8 bytes long, as the subtraction is
        // unsigned. XOR with a mask other than zero changes every byte it touches.
        for (std::size_t i = from; i < (end == 0 ? member.size() - 8 : end); i += step) {
            member[i] = static_cast<char>(member[i] ^ 0x5a);
        }
        return member;
    };
    const auto member = [](const std::string& name) {
        return gzipped(warc_record("response", "http://example.test/" + name, page_titled(name)));
    };
    const std::string lost = member("lost");
    // Three kinds of damage. "lost" is spoiled from its middle on, every third byte, so its head
    // still inflates. "headless" loses just byte 0, part of the gzip magic. "unread" has bytes 12
    // to 15 changed, right behind the 10-byte gzip header, where the deflate data begin. A good
    // member stands before and after each, to show that reading picks up again.
    const std::string members = member("three") + spoiled(lost, lost.size() / 2) + member("four") +
                                spoiled(member("headless"), 0, 1, 1) + spoiled(member("unread"), 12, 1, 16) +
                                member("five");
    const std::string plain_path = (directory.path / "plain.warc").string();
    const std::string members_path = (directory.path / "members.warc.gz").string();
    write_file(plain_path, plain);
    write_file(members_path, members);

    const ProcessResult run = run_kestrum({"--warc", plain_path, members_path, "--no-progress"});
    EXPECT_EQ(run.status, 1) << run.err;
    struct Expected {
        const char* url;
        const char* title;       // of a report
        const char* error_kind;  // of an error line
    };
    // Each row has either a title or an error kind, and the null one tells the loop which to
    // check. The rows follow the order of the two files on the command line.
    const Expected expected[] = {
        {"http://example.test/one", "one", nullptr},      {"http://example.test/short", nullptr, "truncated"},
        {"http://example.test/two", "two", nullptr},      {"http://example.test/cut", nullptr, "truncated"},
        {"http://example.test/three", "three", nullptr},  {"http://example.test/lost", nullptr, "bad_record"},
        {"http://example.test/four", "four", nullptr},    {"http://example.test/headless", nullptr, "bad_record"},
        {"http://example.test/five", "five", nullptr},
    };
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), std::size(expected)) << run.out << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const nlohmann::json line = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(line.at("url"), expected[i].url);
        if (expected[i].title != nullptr) {
            EXPECT_EQ(line.at("title"), expected[i].title);
        } else {
            EXPECT_EQ(line.at("error_kind"), expected[i].error_kind);
        }
    }
    EXPECT_NE(run.err.find("1 request"), std::string::npos) << run.err;
    // The two are the cut record with an empty URI and the member whose Huffman tables are
    // damaged.
    EXPECT_NE(run.err.find("2 damaged without a target URI"), std::string::npos) << run.err;

    // With --http-info every line says where its record is, the damaged ones too: the bytes
    // there, read alone, give the same report, or an error line for the same URI (a damaged
    // member read alone may look cut short rather than run into the next).
    const ProcessResult located = run_kestrum({"--warc", plain_path, members_path, "--no-progress", "--http-info"});
    const std::vector<std::string> located_lines = lines_of(located.out);
    ASSERT_EQ(located_lines.size(), std::size(expected)) << located.out << located.err;
    const std::string plain_bytes = file_bytes(plain_path);
    const std::string members_bytes = file_bytes(members_path);
    for (std::size_t i = 0; i < located_lines.size(); ++i) {
        SCOPED_TRACE(located_lines[i]);
        nlohmann::json line = nlohmann::json::parse(located_lines[i]);
        const nlohmann::json where = line.at("warc");
        // Picks the file the slice below is cut from. The next check makes sure that a path other
        // than the plain one is the other archive and not something else.
        const bool in_plain = where.at("file") == plain_path;
        EXPECT_TRUE(in_plain || where.at("file") == members_path);
        EXPECT_EQ(where.at("in_inflated_stream"), false);
        // Holds for the damaged records too, including the member without a good header: its date
        // is read from the part of the head that still inflates.
        EXPECT_EQ(where.at("date"), "2024-05-01T12:00:00Z");
        EXPECT_GT(where.at("length").get<std::size_t>(), 0U);
        line.erase("warc");
        // Only error lines are compared in full here. A report also has its HTTP members under
        // --http-info, which the first run's lines lack, so reports are checked by the second
        // reading below.
        if (expected[i].error_kind != nullptr) {
            EXPECT_EQ(line, nlohmann::json::parse(lines[i]));
        }
        ProcessOptions alone;
        alone.stdin_bytes = (in_plain ? plain_bytes : members_bytes)
                                .substr(where.at("offset").get<std::size_t>(), where.at("length").get<std::size_t>());
        // Read without --http-info, so that a good record's line can be compared as text with the
        // line of the first run.
        const std::vector<std::string> again = lines_of(run_kestrum({"--warc", "-", "--no-progress"}, alone).out);
        ASSERT_EQ(again.size(), 1U);
        if (expected[i].error_kind == nullptr) {
            EXPECT_EQ(again[0], lines[i]);
        } else {
            const nlohmann::json error = nlohmann::json::parse(again[0]);
            EXPECT_EQ(error.at("url"), expected[i].url);
            EXPECT_TRUE(error.at("error_kind") == "truncated" || error.at("error_kind") == "bad_record") << error;
        }
    }
}

// The title alone is 5000 bytes, well past the limit of 1k, while the second page is far below it.
// The large page gets an error line in its own place and makes the status 1, and the record after
// it is still found and reported.
TEST(WarcBatch, APageLargerThanTheLimitIsTooLargeAndTheNextIsRead)
{
    TestDirectory directory;
    const std::string path = (directory.path / "large.warc").string();
    write_file(path, warc_record("response", "http://example.test/large", page_titled(repeated("x", 5000))) +
                         warc_record("response", "http://example.test/small", page_titled("small")));
    const ProcessResult run = run_kestrum({"--warc", path, "--max-page-size", "1k", "--no-progress"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2U) << run.out << run.err;
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("error_kind"), "too_large");
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("title"), "small");
}

// The run is signalled after three lines and must end early, with the lines so far forming an
// unbroken beginning of the archive's order.
TEST(WarcBatch, AStopEndsTheRunWithTheFirstRecordsLines)
{
    TestDirectory directory;
    const std::string path = (directory.path / "many.warc").string();
    std::string archive;
    // Enough records that a good part of the work is still ahead when the signal comes. With a
    // handful the run might finish first and end with another status.
    constexpr std::size_t records = 20000;
    for (std::size_t i = 0; i < records; ++i) {
        archive += warc_record("response", "http://example.test/" + std::to_string(i), page_titled(std::to_string(i)));
    }
    write_file(path, archive);
    ProcessOptions stop;
    stop.signal_after_lines = 3;
    const ProcessResult run = run_kestrum({"--warc", path, "--no-progress"}, stop);
    // The shell's way of telling of a death by signal: 128 + 15 = 143 for SIGTERM on Linux.
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_LT(lines.size(), records);
    // No line may be cut in its middle: either nothing was written or the last byte is a newline.
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line i must be record i. A record finished ahead of its turn and written before the stop
        // would show as a gap in the numbers.
        EXPECT_EQ(nlohmann::json::parse(lines[i]).at("url"), "http://example.test/" + std::to_string(i));
    }
}

// Each of these runs must be refused with status 2, name what is wrong, and print nothing on
// standard output.
TEST(WarcBatch, WhatCannotBeReadIsAUsageError)
{
    TestDirectory directory;
    const std::string not_warc = (directory.path / "list.txt").string();
    write_file(not_warc, "http://example.test/\n");
    // A good archive, so that in the rows that use it the other option is the one thing to
    // complain of. The list file serves twice: as something that is no archive, and as a readable
    // input file for -i.
    const std::string warc = (directory.path / "one.warc").string();
    write_file(warc, warc_record("response", "http://example.test/one", page_titled("one")));
    struct Case {
        std::vector<std::string> args;
        const char* said;  // on standard error
    };
    // The text looked for is the option's long name even where the short one is given: -k is told
    // of as --insecure, -i as --input-file.
    const Case cases[] = {
        {{"--warc", not_warc}, "is not a web archive"},
        {{"--warc", (directory.path / "missing.warc").string()}, "cannot read"},
        {{"--warc"}, "--warc needs"},
        {{"--warc", warc, "--timeout", "5"}, "--timeout"},
        {{"--warc", warc, "--retry", "1"}, "--retry"},
        {{"--warc", warc, "--parallel-host", "2"}, "--parallel-host"},
        {{"--warc", warc, "-k"}, "--insecure"},
        {{"--warc", warc, "-i", not_warc}, "--input-file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Goes last in every case, so the row with --warc alone becomes "--warc --no-progress".
        // The message that --warc needs something shows that the flag isn't taken for the name of
        // an archive.
        args.push_back("--no-progress");
        const ProcessResult run = run_kestrum(args);
        SCOPED_TRACE(c.said);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace

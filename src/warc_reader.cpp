#include "warc_reader.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>

#include <unistd.h>
#include <isa-l/igzip_lib.h>

#include "ascii.h"
#include "payload_decoding.h"
#include "text.h"

using namespace std::literals;

namespace {

constexpr std::size_t read_chunk = std::size_t{1} << 16;
constexpr std::size_t inflate_chunk = std::size_t{1} << 16;
// How much of a gzip member's compressed bytes stay buffered behind the inflater, so that the
// next member can be looked for from just after the start of one that does not inflate.
constexpr std::size_t kept_compressed = std::size_t{1} << 20;
// The member starts remembered at most: the first (where the record being read may start) and the
// latest are what a record's place needs, so a file of tiny members cannot make the list grow.
constexpr std::size_t most_marks = 4096;
// Enough to hold a version line ("WARC/" digits "." digits and a line break).
constexpr std::size_t version_window = 32;

enum class Fill : std::uint8_t { more, end, broken };

// Where a gzip member starts, in the inflated stream and in the file.
struct MemberMark {
    std::uint64_t stream_offset;
    std::uint64_t file_offset;
};

// A gzip member that gave nothing at all (damaged from its start, or cut by the file's end before
// anything of it inflated): the record it held, told of as a record of its own.
struct LostMember {
    std::uint64_t file_offset;
    std::optional<std::uint64_t> end;  // where the next member was found (or the file ended)
    std::string head;                  // its record's head as far as it could be inflated
    WarcFault fault;
    std::string problem;
};

}  // namespace

struct WarcInput {
    explicit WarcInput(int descriptor, const WarcLimits& given) : fd{descriptor}, limits{given} {}
    WarcInput(const WarcInput&) = delete;
    WarcInput& operator=(const WarcInput&) = delete;

    int fd;
    WarcLimits limits;
    bool detected = false;  // the first bytes have told plain from gzip
    bool gzip = false;
    bool started = false;   // a record head has been seen
    bool eof = false;       // the descriptor has given its last byte
    int read_errno = 0;
    std::optional<WarcEnd> ended;

    // The bytes records are read from (inflated when the file is gzip): `pos` is the reading
    // position, `out_base` the stream offset of out[0].
    std::string out;
    std::size_t pos = 0;
    std::uint64_t out_base = 0;
    // Where the output of a gzip member that did not inflate stops: nothing past it belongs to the
    // record being read.
    std::optional<std::uint64_t> break_at;

    // The gzip side: ISA-L's inflater (it holds no memory of its own: its state is all here), the
    // compressed bytes, raw[raw_pos] being the next for it, raw_base the file offset of raw[0].
    inflate_state z{};
    std::string raw;
    std::size_t raw_pos = 0;
    std::uint64_t raw_base = 0;
    std::uint64_t member_start = 0;  // file offset of the member being inflated
    std::uint64_t member_output_start = 0;  // stream offset of its first inflated byte
    // It was found by the search after a member that did not inflate, not reached at the end of
    // a whole one: it may be a false start inside the damaged bytes.
    bool member_found_by_search = false;
    bool seeking_member = false;     // after a member that did not inflate: looking for the next
    std::deque<MemberMark> marks;
    std::optional<LostMember> lost;  // told of before the next record
    // Where the output of the latest member that did not inflate began: ISA-L gives a member's
    // bytes before it checks them against the member's trailer.
    std::optional<std::uint64_t> failed_output_start;
};

namespace {

void add_mark(WarcInput& in, std::uint64_t file_offset)
{
    if (in.marks.size() >= most_marks) {
        in.marks.erase(in.marks.begin() + 1);
    }
    in.marks.push_back({in.out_base + in.out.size(), file_offset});
}

}  // namespace

void WarcInputFree::operator()(WarcInput* input) const noexcept
{
    std::default_delete<WarcInput>{}(input);
}

namespace {

// Reads more of the file onto `into`; false at its end or on a read error.
bool read_more(WarcInput& in, std::string& into)
{
    if (in.eof) {
        return false;
    }
    const std::size_t old = into.size();
    into.resize(old + read_chunk);
    for (;;) {
        const ssize_t got = ::read(in.fd, into.data() + old, read_chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            into.resize(old);
            in.eof = true;
            if (got < 0) {
                in.read_errno = errno;
            }
            return false;
        }
        into.resize(old + static_cast<std::size_t>(got));
        return true;
    }
}

std::uint64_t stream_end(const WarcInput& in)
{
    return in.out_base + in.out.size();
}

std::uint64_t at(const WarcInput& in)
{
    return in.out_base + in.pos;
}

// The bytes from the reading position that belong to the member being read.
std::string_view readable(const WarcInput& in)
{
    const std::size_t limit = in.break_at ? static_cast<std::size_t>(*in.break_at - in.out_base) : in.out.size();
    return std::string_view{in.out}.substr(in.pos, limit - in.pos);
}

// Drops the compressed bytes the inflater is done with, but for the start of the current member
// when it is recent enough.
void compact_raw(WarcInput& in)
{
    std::size_t keep_from = in.raw_pos;
    if (in.member_start >= in.raw_base && in.raw_pos - (in.member_start - in.raw_base) <= kept_compressed) {
        keep_from = static_cast<std::size_t>(in.member_start - in.raw_base);
    }
    in.raw.erase(0, keep_from);
    in.raw_pos -= keep_from;
    in.raw_base += keep_from;
}

// Looks for the start of a gzip member (its magic, deflate, no reserved flag) from raw_pos; when
// there is none, reads past all but the last bytes, which could begin one.
bool find_member(WarcInput& in)
{
    const std::string_view raw{in.raw};
    for (std::size_t i = in.raw_pos; i + 4 <= raw.size(); ++i) {
        if (raw[i] == '\x1f' && raw[i + 1] == '\x8b' && raw[i + 2] == '\x08' && (raw[i + 3] & 0xE0) == 0) {
            in.raw_pos = i;
            in.member_start = in.raw_base + i;
            in.member_output_start = stream_end(in);
            in.member_found_by_search = true;
            add_mark(in, in.member_start);
            in.seeking_member = false;
            if (in.lost) {
                in.lost->end = in.member_start;
            }
            return true;
        }
    }
    in.raw_pos = std::max(in.raw_pos, raw.size() >= 3 ? raw.size() - 3 : 0);
    return false;
}

// ISA-L's inflater made ready for a gzip member: header, deflate data, checked trailer.
void start_member(WarcInput& in)
{
    isal_inflate_init(&in.z);
    in.z.crc_flag = ISAL_GZIP;
}

// Starts the search for the next member from just after the start of the current one, whose
// bytes ran into others' or were cut: deflate data rarely show they are damaged where they are.
void seek_next_member(WarcInput& in)
{
    in.failed_output_start = in.member_output_start < stream_end(in) ? std::optional{in.member_output_start} : std::nullopt;
    in.break_at = stream_end(in);
    in.seeking_member = true;
    in.raw_pos = in.member_start + 1 > in.raw_base ? static_cast<std::size_t>(in.member_start + 1 - in.raw_base) : 0;
    start_member(in);
}

// At the end of the file inside a member: whether a member starts after its start, as when a
// member cut short was followed by whole ones that it inflated as its own; the search for it
// is begun.
bool member_cut_short(WarcInput& in)
{
    const std::uint64_t end = in.raw_base + in.raw.size();
    if (in.member_start + 4 > end) {
        return false;  // no member begun, or too little of one
    }
    const std::size_t from = in.member_start + 1 > in.raw_base ? static_cast<std::size_t>(in.member_start + 1 - in.raw_base) : 0;
    const std::string_view rest = std::string_view{in.raw}.substr(from);
    if (rest.find("\x1f\x8b\x08"sv) == std::string_view::npos) {
        return false;
    }
    seek_next_member(in);
    return true;
}

// The length of the version line at the start of `text` ("WARC/1.0\r\n"), 0 when it is none.
std::size_t version_line_length(std::string_view text)
{
    if (!text.starts_with("WARC/")) {
        return 0;
    }
    std::size_t i = 5;
    const auto digits = [&] {
        const std::size_t first = i;
        while (i < text.size() && is_ascii_digit(text[i])) {
            ++i;
        }
        return i > first;
    };
    if (!digits() || i >= text.size() || text[i] != '.') {
        return 0;
    }
    ++i;
    if (!digits()) {
        return 0;
    }
    if (i < text.size() && text[i] == '\r') {
        ++i;
    }
    return i < text.size() && text[i] == '\n' ? i + 1 : 0;
}

// Whether the bytes begin as a gzip member: two of the magic's two bytes and the deflate method's
// one are there. A member whose first bytes were damaged still begins so; zeros padding a file's
// end, or other bytes after its last member, do not.
bool begins_like_member(std::string_view bytes)
{
    return bytes.size() >= 3 && (bytes[0] == '\x1f') + (bytes[1] == '\x8b') + (bytes[2] == '\x08') >= 2;
}

// The length of the gzip header at the start of `member` as its flags give it; 10, the length of
// the header every archive writer writes, when the header is damaged or runs past `member`.
std::size_t gzip_header_length(std::string_view member)
{
    constexpr std::size_t usual = 10;
    if (member.size() < usual || member.substr(0, 3) != "\x1f\x8b\x08"sv || (member[3] & 0xE0) != 0) {
        return usual;
    }
    const auto flags = static_cast<unsigned char>(member[3]);
    std::size_t at = usual;
    if ((flags & 0x04) != 0) {  // FEXTRA: a length, then that many bytes
        if (at + 2 > member.size()) {
            return usual;
        }
        at += 2 + static_cast<unsigned char>(member[at]) + 256u * static_cast<unsigned char>(member[at + 1]);
    }
    for (const unsigned text_flag : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: texts ended by a NUL
        if ((flags & text_flag) != 0) {
            const std::size_t nul = member.find('\0', std::min(at, member.size()));
            if (nul == std::string_view::npos) {
                return usual;
            }
            at = nul + 1;
        }
    }
    at += (flags & 0x02) != 0 ? 2 : 0;  // FHCRC
    return at <= member.size() ? at : usual;
}

// The length of the record head at the start of `text`, to the end of its empty line, from the
// bytes after `from` on; npos when the head does not end in `text`.
std::size_t head_length_of(std::string_view text, std::size_t from = 0)
{
    const std::size_t crlf = text.find("\n\r\n", from);
    const std::size_t lf = text.substr(0, crlf == std::string_view::npos ? text.size() : crlf + 2).find("\n\n", from);
    const std::size_t end = std::min(crlf, lf);
    return end == std::string_view::npos ? end : end + (end == crlf ? 3 : 2);
}

// The head of the record in the member that starts at member_start and gave nothing, inflated
// from its deflate data as far as they inflate (with zlib, which gives what it inflated before
// the damage, where ISA-L gives nothing of a block that does not inflate whole); empty when that
// is no record head. The deflate data are looked for after the header its flags describe, then
// after the usual header, as the flags may be what was damaged.
std::string salvaged_head(WarcInput& in)
{
    const std::size_t most = in.limits.max_head_size + version_window;
    // A head of `most` bytes takes less than twice as many compressed bytes, Huffman codes being
    // 15 bits at most.
    const std::size_t wanted = 2 * most + 64;
    while (in.raw_base + in.raw.size() < in.member_start + wanted && read_more(in, in.raw)) {
    }
    if (in.member_start < in.raw_base) {
        return {};
    }
    const std::string_view member = std::string_view{in.raw}.substr(static_cast<std::size_t>(in.member_start - in.raw_base));
    constexpr std::size_t usual_header = 10;
    const std::size_t flagged = gzip_header_length(member);
    for (const std::size_t header : {flagged, usual_header}) {
        if (header < member.size()) {
            std::string head = inflated_start(member.substr(header, wanted), most);
            if (version_line_length(head) > 0 && head_length_of(head) != std::string_view::npos) {
                return head;
            }
        }
        if (flagged == usual_header) {
            break;
        }
    }
    return {};
}

// Whether the bytes start with a whole gzip header as compressors write it: no flag but those of
// the standard, compression level and system among those zlib and others write. Ten bytes so
// written appear by chance inside compressed data about once in a terabyte.
bool writers_header(std::string_view member)
{
    if (member.size() < 10 || member.substr(0, 3) != "\x1f\x8b\x08"sv || (member[3] & 0xE0) != 0) {
        return false;
    }
    const auto level = static_cast<unsigned char>(member[8]);
    const auto system = static_cast<unsigned char>(member[9]);
    return (level == 0 || level == 2 || level == 4) && (system <= 13 || system == 255);
}

// Takes note of the member being inflated as lost when it has given nothing and begins as a
// member does. One found by the search after a member that did not inflate may be a false start
// among the damaged bytes, which are told of already: it is lost only when a record head
// inflates from it, or when it starts with a header as writers write it.
void note_lost_member(WarcInput& in, WarcFault fault, std::string_view problem)
{
    if (in.lost || stream_end(in) != in.member_output_start || in.member_start < in.raw_base ||
        !begins_like_member(std::string_view{in.raw}.substr(static_cast<std::size_t>(in.member_start - in.raw_base)))) {
        return;
    }
    const std::string_view member = std::string_view{in.raw}.substr(static_cast<std::size_t>(in.member_start - in.raw_base));
    std::string head = salvaged_head(in);
    if (in.member_found_by_search && head.empty() && !writers_header(member)) {
        return;
    }
    in.lost = LostMember{in.member_start, std::nullopt, std::move(head), fault, std::string{problem}};
}

// Inflates more of the file onto `out`.
Fill fill_inflated(WarcInput& in)
{
    bool stalled = false;
    for (;;) {
        if (stalled || in.raw.size() - in.raw_pos < (in.seeking_member ? 4u : 1u)) {
            stalled = false;
            compact_raw(in);
            if (!read_more(in, in.raw)) {
                if (in.seeking_member) {
                    return Fill::end;
                }
                // Told apart before the search for a member after it starts from the same bytes.
                const bool cut_short = member_cut_short(in);
                note_lost_member(in, cut_short ? WarcFault::bad_record : WarcFault::truncated,
                                 cut_short ? "a gzip member that does not inflate" : "the file ends inside the record");
                if (!cut_short) {
                    in.member_start = in.raw_base + in.raw.size();  // told of: nothing of it is left
                }
                return cut_short ? Fill::broken : Fill::end;
            }
        }
        if (in.seeking_member && !find_member(in)) {
            continue;
        }
        const std::size_t old = in.out.size();
        const std::size_t old_raw_pos = in.raw_pos;
        in.out.resize(old + inflate_chunk);
        in.z.next_in = reinterpret_cast<std::uint8_t*>(in.raw.data() + in.raw_pos);
        in.z.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(in.raw.size() - in.raw_pos, UINT32_MAX));
        in.z.next_out = reinterpret_cast<std::uint8_t*>(in.out.data() + old);
        in.z.avail_out = static_cast<std::uint32_t>(inflate_chunk);
        const int result = isal_inflate(&in.z);
        in.raw_pos = static_cast<std::size_t>(reinterpret_cast<char*>(in.z.next_in) - in.raw.data());
        in.out.resize(old + inflate_chunk - in.z.avail_out);
        if (result != ISAL_DECOMP_OK) {
            // The member does not inflate: its output ends here, and the next member is looked
            // for from just after its start, as its own bytes may have run into the next one's.
            note_lost_member(in, WarcFault::bad_record, "a gzip member that does not inflate");
            seek_next_member(in);
            return in.out.size() > old ? Fill::more : Fill::broken;
        }
        if (in.z.block_state == ISAL_BLOCK_FINISH) {
            in.member_start = in.raw_base + in.raw_pos;
            in.member_output_start = stream_end(in);
            in.member_found_by_search = false;
            add_mark(in, in.member_start);
            start_member(in);
        } else if (in.raw_pos == old_raw_pos && in.out.size() == old) {
            stalled = true;  // it waits for more than the bytes at hand (a member's header)
        }
        if (in.out.size() > old) {
            return Fill::more;
        }
    }
}

// Drops the bytes before the reading position once they are many.
void compact(WarcInput& in)
{
    if (in.pos >= read_chunk && in.pos * 2 >= in.out.size()) {
        in.out.erase(0, in.pos);
        in.out_base += in.pos;
        in.pos = 0;
    }
}

// Makes `count` bytes readable from the reading position, as far as the member and the file go.
Fill need(WarcInput& in, std::size_t count)
{
    while (readable(in).size() < count) {
        if (in.break_at) {
            return Fill::broken;
        }
        const Fill got = in.gzip ? fill_inflated(in) : (read_more(in, in.out) ? Fill::more : Fill::end);
        if (got == Fill::end) {
            return Fill::end;
        }
    }
    return Fill::more;
}

// Goes on past the end of a member that did not inflate: the next one's bytes follow.
void pass_break(WarcInput& in)
{
    in.pos = static_cast<std::size_t>(*in.break_at - in.out_base);
    in.break_at.reset();
}

// Reads the first bytes: a gzip file starts as a gzip member does, its first member damaged or not.
void detect(WarcInput& in)
{
    while (in.raw.size() < 3 && read_more(in, in.raw)) {
    }
    in.detected = true;
    if (begins_like_member(in.raw)) {
        in.gzip = true;
        start_member(in);
        add_mark(in, 0);
    } else {
        in.out = std::move(in.raw);
        in.raw.clear();
    }
}

// Where the first version line in `text` starts, npos when there is none.
std::size_t next_version_line(std::string_view text)
{
    for (std::size_t at = text.find("WARC/"); at != std::string_view::npos; at = text.find("WARC/", at + 1)) {
        if (version_line_length(text.substr(at)) > 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

bool at_version_line(WarcInput& in)
{
    need(in, version_window);
    return version_line_length(readable(in)) > 0;
}

// Moves the reading position to the next version line, or to the start of the next gzip member,
// or to the end. A version line is looked for anywhere, not only at the start of a line: a record
// cut short runs straight into the next one.
void resync(WarcInput& in)
{
    for (;;) {
        const std::string_view text = readable(in);
        const std::size_t hit = text.find("WARC/");
        if (hit != std::string_view::npos) {
            in.pos += hit;
            if (at_version_line(in)) {
                return;
            }
            ++in.pos;
            continue;
        }
        if (text.size() > 5) {
            in.pos += text.size() - 5;
            compact(in);
        }
        const Fill got = need(in, readable(in).size() + 1);
        if (got == Fill::end) {
            in.pos += readable(in).size();
            return;
        }
        if (got == Fill::broken) {
            pass_break(in);
            return;
        }
    }
}

// The head's fields that records are read by, from its lines after the version line; a line
// that starts with a blank continues the one before.
void read_fields(std::string_view head, WarcRecord& record)
{
    std::string* last = nullptr;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (last != nullptr) {
                *last += ' ';
                *last += trim(line, blanks_and_tabs);
            }
            continue;
        }
        last = nullptr;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim(line.substr(0, colon), blanks_and_tabs);
        const std::string_view value = trim(line.substr(colon + 1), blanks_and_tabs);
        const auto set = [&](std::string& member) {
            member = value;
            last = &member;
        };
        if (iequals(name, "WARC-Type")) {
            set(record.type);
        } else if (iequals(name, "WARC-Target-URI")) {
            set(record.target_uri);
        } else if (iequals(name, "WARC-Record-ID")) {
            set(record.record_id);
        } else if (iequals(name, "WARC-Date")) {
            set(record.date);
        } else if (iequals(name, "Content-Type")) {
            set(record.content_type);
        } else if (iequals(name, "WARC-Truncated")) {
            record.truncated = std::string{value};
            last = &*record.truncated;
        } else if (iequals(name, "Content-Length")) {
            std::uint64_t length = 0;
            bool valid = !value.empty() && value.size() <= 19;
            for (const char c : value) {
                valid = valid && is_ascii_digit(c);
                length = length * 10 + static_cast<std::uint64_t>(c - '0');
            }
            record.content_length = valid ? std::optional{length} : std::nullopt;
        }
    }
    // The WARC 1.0 grammar put the target in angle brackets, and some writers followed it.
    if (record.target_uri.size() >= 2 && record.target_uri.front() == '<' && record.target_uri.back() == '>') {
        record.target_uri = record.target_uri.substr(1, record.target_uri.size() - 2);
    }
}

void set_fault(WarcRecord& record, WarcFault fault, std::string problem)
{
    record.fault = fault;
    record.problem = std::move(problem);
}

// Looks for the member after one that did not inflate now, rather than when its bytes are
// needed, so that the damaged member's end is known.
void finish_search(WarcInput& in)
{
    while (in.seeking_member && !find_member(in)) {
        compact_raw(in);
        if (!read_more(in, in.raw)) {
            return;
        }
    }
}

// Where the record that spans the inflated stream from `start` to `end` is in the file.
void place(WarcInput& in, std::uint64_t start, std::uint64_t end, WarcRecord& record)
{
    if (!in.gzip) {
        record.offset = start;
        record.length = end - start;
        return;
    }
    // A record that ends where its member stopped inflating ends where the next member starts,
    // or at the end of the file when none does.
    finish_search(in);
    if (in.seeking_member && end == stream_end(in)) {
        add_mark(in, in.raw_base + in.raw.size());
    }
    // Members that gave nothing share their stream offset with the member after them: a record
    // starts in the last member at its offset and ends where the first begins.
    const auto at_offset = [](std::uint64_t offset) { return [=](const MemberMark& mark) { return mark.stream_offset == offset; }; };
    const auto first = std::find_if(in.marks.rbegin(), in.marks.rend(), at_offset(start));
    const auto last = std::ranges::find_if(in.marks, at_offset(end));
    if (first != in.marks.rend() && last != in.marks.end()) {
        record.offset = first->file_offset;
        record.length = last->file_offset - first->file_offset;
    } else {
        record.offset = start;
        record.length = end - start;
        record.offsets_in_inflated_stream = true;
    }
}

WarcEnd end_reason(const WarcInput& in)
{
    if (in.read_errno != 0) {
        return WarcEnd::read_error;
    }
    return in.started ? WarcEnd::end_of_file : WarcEnd::not_a_warc;
}

// Reads past the rest of a block too large to keep; false when the file or the member ends first.
Fill skip_block(WarcInput& in, std::uint64_t remaining)
{
    while (remaining > 0) {
        const Fill got = need(in, 1);
        if (got != Fill::more) {
            return got;
        }
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, readable(in).size()));
        in.pos += step;
        remaining -= step;
        compact(in);
    }
    return Fill::more;
}

// Whether the member that gave nothing is told of now: once the file has shown it is an archive,
// by a record head before it or by the head inflated from it.
bool told_now(const WarcInput& in)
{
    return in.started || !in.lost->head.empty();
}

// The record of the member that gave nothing: its head's fields where they could be inflated,
// its place the member's bytes up to the next member found (the search for which is done now).
WarcRecord lost_record(WarcInput& in)
{
    finish_search(in);
    LostMember lost = std::move(*in.lost);
    in.lost.reset();
    in.started = true;
    WarcRecord record;
    const std::string_view head = lost.head;
    if (const std::size_t version_length = version_line_length(head); version_length > 0) {
        record.version = std::string{trim_end(head.substr(5, version_length - 5), "\r\n")};
        read_fields(head.substr(version_length, head_length_of(head) - version_length), record);
    }
    set_fault(record, lost.fault, std::move(lost.problem));
    record.offset = lost.file_offset;
    record.length = lost.end.value_or(in.raw_base + in.raw.size()) - lost.file_offset;
    return record;
}

std::variant<WarcRecord, WarcEnd> read_record(WarcInput& in)
{
    if (!in.detected) {
        detect(in);
    }
    for (;;) {
        // A member that gave nothing is told of in its place among the records, once the file
        // has shown it is an archive.
        const bool lost_before = in.lost.has_value();
        if (lost_before && told_now(in) && !in.break_at) {
            return lost_record(in);
        }
        compact(in);
        while (!in.marks.empty() && in.marks.front().stream_offset < at(in)) {
            in.marks.pop_front();
        }
        // Line breaks between records are passed over.
        Fill got = Fill::more;
        while ((got = need(in, 1)) == Fill::more && (readable(in)[0] == '\r' || readable(in)[0] == '\n')) {
            ++in.pos;
            compact(in);
        }
        if (got == Fill::broken) {
            pass_break(in);
            continue;
        }
        if (got == Fill::end) {
            if (in.lost && told_now(in)) {
                return lost_record(in);
            }
            return end_reason(in);
        }
        const std::uint64_t start = at(in);
        if (!at_version_line(in)) {
            if (!in.started) {
                return WarcEnd::not_a_warc;
            }
            WarcRecord garbage;
            set_fault(garbage, WarcFault::bad_record, "bytes that are no record head");
            ++in.pos;
            resync(in);
            place(in, start, at(in), garbage);
            return garbage;
        }
        if (lost_before && !in.started) {
            return lost_record(in);  // this head is read at the next call
        }
        in.started = true;

        // The head, up to its empty line.
        std::size_t head_length = std::string_view::npos;
        for (std::size_t searched = 0;;) {
            // Searched no further than a head may go: the bytes in hand may run to the end of
            // the file.
            const std::string_view text = readable(in).substr(0, in.limits.max_head_size + 3);
            head_length = head_length_of(text, searched >= 2 ? searched - 2 : 0);
            if (head_length != std::string_view::npos) {
                break;
            }
            searched = text.size();
            if (searched > in.limits.max_head_size) {
                break;
            }
            got = need(in, searched + 1);
            if (got != Fill::more) {
                break;
            }
        }
        const std::string_view text = readable(in);
        const std::size_t version_length = version_line_length(text);
        WarcRecord record;
        record.version = std::string{trim_end(text.substr(5, version_length - 5), "\r\n")};
        if (head_length == std::string_view::npos) {
            // Of a head cut short, only its whole lines: a target URI cut inside its line would
            // name another page.
            const std::string_view cut = text.substr(version_length, std::max(in.limits.max_head_size, version_length) - version_length);
            read_fields(cut.substr(0, cut.rfind('\n') + 1), record);
            if (got == Fill::more) {
                set_fault(record, WarcFault::bad_record, "a record head longer than the reader takes");
                ++in.pos;
                resync(in);
            } else {
                set_fault(record, got == Fill::end ? WarcFault::truncated : WarcFault::bad_record,
                          got == Fill::end ? "the file ends inside the record head" : "a gzip member that does not inflate");
                in.pos += text.size();
                if (got == Fill::broken) {
                    pass_break(in);
                }
            }
            place(in, start, at(in), record);
            return record;
        }
        read_fields(text.substr(version_length, head_length - version_length), record);
        if (!record.content_length) {
            set_fault(record, WarcFault::bad_record, "a record head without a valid Content-Length");
            ++in.pos;
            resync(in);
            place(in, start, at(in), record);
            return record;
        }
        in.pos += head_length;
        const std::size_t block_start = in.pos;
        const std::uint64_t length = *record.content_length;

        const auto prefix = [&](std::size_t size) {
            return std::string{readable(in).substr(0, std::min<std::size_t>(size, in.limits.kept_prefix))};
        };
        bool kept = true;
        if (length > in.limits.max_block_size) {
            kept = false;
            need(in, static_cast<std::size_t>(std::min<std::uint64_t>(length, in.limits.kept_prefix)));
            record.block = prefix(static_cast<std::size_t>(std::min<std::uint64_t>(length, in.limits.kept_prefix)));
            set_fault(record, WarcFault::too_large, "a block larger than the reader keeps");
            got = skip_block(in, length);
        } else {
            got = need(in, static_cast<std::size_t>(length));
            if (got == Fill::end) {
                // Either the file was cut inside the record, or its Content-Length runs on past
                // the records after it to the end: they are looked for in what came of the block.
                // The file is all in hand, so the search reads nothing more.
                const std::size_t next = next_version_line(readable(in));
                const std::size_t kept_length = std::min(next, readable(in).size());
                record.block = std::string{readable(in).substr(0, kept_length)};
                in.pos += kept_length;
                if (next == std::string_view::npos) {
                    set_fault(record, WarcFault::truncated, "the file ends inside the record");
                } else {
                    set_fault(record, WarcFault::bad_record,
                              "a Content-Length of " + std::to_string(length) + " that runs past the next record");
                }
                place(in, start, at(in), record);
                return record;
            }
            if (got == Fill::more) {
                in.pos += static_cast<std::size_t>(length);
            } else {
                record.block = prefix(readable(in).size());
            }
        }
        if (got != Fill::more) {
            if (got == Fill::end) {
                set_fault(record, WarcFault::truncated, "the file ends inside the record");
            } else {
                set_fault(record, WarcFault::bad_record, "a gzip member that does not inflate");
                pass_break(in);
            }
            place(in, start, at(in), record);
            return record;
        }

        // The block ends with the record's two line breaks (some writers add more), then the
        // next record or the end. The block is copied out only once this shows its
        // Content-Length true: one that lies costs no more than the bytes read past.
        Fill after = Fill::more;
        std::size_t breaks = 0;
        std::string_view rest;
        for (;;) {
            after = need(in, breaks + 1 + version_window);
            rest = readable(in);
            while (breaks < rest.size() && (rest[breaks] == '\r' || rest[breaks] == '\n')) {
                ++breaks;
            }
            if (breaks < rest.size() || after != Fill::more || breaks >= read_chunk) {
                break;
            }
        }
        // Line breaks by the thousand end the record too: the loop at the next record's start
        // reads past the rest of them.
        const bool ends_here = rest.starts_with("\r\n\r\n") || breaks >= read_chunk ||
                               (breaks == rest.size() && after != Fill::more) ||
                               version_line_length(rest.substr(breaks)) > 0;
        if (kept) {
            const std::size_t end = in.pos;
            in.pos = block_start;
            record.block = ends_here ? std::string{readable(in).substr(0, static_cast<std::size_t>(length))}
                                     : prefix(static_cast<std::size_t>(length));
            in.pos = end;
        }
        if (!ends_here) {
            set_fault(record, WarcFault::bad_record,
                      "a Content-Length of " + std::to_string(length) + " that does not end the record");
            // A Content-Length that is too long has taken in the records after it: they are
            // looked for from the start of the block.
            in.pos = kept ? block_start : in.pos;
            resync(in);
            place(in, start, at(in), record);
            return record;
        }
        in.pos += breaks;
        // A member that begins inside the record failed its check or broke off after giving all
        // of it: its bytes may not be those written. (A member that began before the record, as
        // a file's one gzip stream does, held records already given.)
        if (in.failed_output_start && *in.failed_output_start >= start && *in.failed_output_start < at(in)) {
            set_fault(record, WarcFault::bad_record, "a gzip member that does not inflate");
        }
        if (record.truncated && record.fault == WarcFault::none) {
            set_fault(record, WarcFault::truncated, "the writer cut the record (" + *record.truncated + ")");
        }
        place(in, start, at(in), record);
        return record;
    }
}

}  // namespace

WarcReader open_warc(int fd, const WarcLimits& limits)
{
    return WarcReader{std::unique_ptr<WarcInput, WarcInputFree>{std::make_unique<WarcInput>(fd, limits).release()}, 0};
}

WarcRead next_record(WarcReader& reader)
{
    WarcInput& in = *reader.input;
    if (in.ended) {
        return *in.ended;
    }
    WarcRead result = read_record(in);
    reader.read_errno = in.read_errno;
    if (const WarcEnd* end = std::get_if<WarcEnd>(&result)) {
        in.ended = *end;
    }
    return result;
}

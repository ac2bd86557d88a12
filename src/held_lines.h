// The lines of ordered batch mode that are made before their turn: kept until every earlier line
// is written, so that a slow page holds back the output behind it but not the work. They are
// kept in memory up to a bound in bytes; past it they go to a temporary file (unlinked from the
// start, so nothing is left behind however the run ends) and are read back in their turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "descriptor.h"
#include "line_writer.h"

namespace batch {

// The temporary file: lines appended at its end, read back in any order. Made at the first line
// it takes, in $TMPDIR (else /tmp). The space of lines read back is given back to the file
// system a block at a time where it can punch holes, and all of it whenever the file holds no
// line that waits.
struct SpillFile {
    // Appends the text; where it starts, or std::nullopt with `error` set when the file cannot be
    // made or written (the file is then used for no other line).
    std::optional<std::uint64_t> append(std::string_view text, int& error);
    // Reads back `length` bytes from `offset` into `text`; false with `error` set when it cannot.
    bool read(std::uint64_t offset, std::size_t length, std::string& text, int& error) const;
    // The bytes are read back and will not be read again.
    void release(std::uint64_t offset, std::size_t length);
    // No line in the file waits any more: it starts again from nothing.
    void restart();

    std::uint64_t size() const noexcept { return end_; }

private:
    struct Block {
        std::uint32_t written = 0;  // bytes of lines put in it
        std::uint32_t released = 0;  // of those, bytes read back
    };
    static constexpr std::uint64_t block_size = std::uint64_t{1} << 20;

    bool open(int& error);

    Descriptor file_{-1};
    bool unusable_ = false;
    bool punching_ = true;  // false once the file system has refused to punch a hole
    std::uint64_t end_ = 0;
    std::vector<Block> blocks_;
};

struct HeldLines {
    // Lines in memory cost their text and this much more (the map's node and bucket, the slot,
    // the allocation's header): what the bound counts.
    static constexpr std::size_t line_overhead = 112;

    explicit HeldLines(std::size_t memory_bound) noexcept : memory_bound_{memory_bound} {}

    // Keeps the line (its index is `next` or later) until its turn. The line whose turn it is,
    // and any line once the file has failed, stays in memory.
    void keep(Line line);
    // The line whose turn it is, taken out, `next` moving on; std::nullopt when it has not come,
    // or when it cannot be read back (stats.read_error then says why).
    std::optional<Line> take_next();

    std::size_t next() const noexcept { return next_; }
    // Whether lines can still be set aside past the memory bound.
    bool spilling() const noexcept { return stats.spill_error == 0; }

    HeldStats stats;

private:
    enum class Where : std::uint8_t { not_come, memory, file };
    // One per index from `next` on; 16 bytes, so that many lines may wait in the file.
    struct Slot {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        Where where = Where::not_come;
        bool failed = false;
    };

    std::size_t memory_bound_;
    std::size_t memory_bytes_ = 0;
    std::size_t next_ = 0;
    std::size_t held_ = 0;     // lines kept, in memory and in the file
    std::size_t in_file_ = 0;  // of those, lines in the file
    std::deque<Slot> slots_;   // slots_[i] is the line of index next_ + i
    std::unordered_map<std::size_t, std::string> in_memory_;
    SpillFile file_;
};

}  // namespace batch

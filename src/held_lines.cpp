#include "held_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace batch {

bool SpillFile::open(int& error)
{
    const char* variable = std::getenv("TMPDIR");
    const std::string directory = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    // A file with no name at all where the file system can make one; else a name of our own,
    // taken away at once.
    file_.fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (file_.fd >= 0) {
        return true;
    }
    std::string path = directory + "/kestrum-held-XXXXXX";
    file_.fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (file_.fd < 0) {
        error = errno;
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = errno;  // a file that would outlive the run is not used
        ::close(file_.fd);
        file_.fd = -1;
        return false;
    }
    return true;
}

std::optional<std::uint64_t> SpillFile::append(std::string_view text, int& error)
{
    if (unusable_ || (file_.fd < 0 && !open(error))) {
        unusable_ = true;
        return std::nullopt;
    }
    const std::uint64_t start = end_;
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t written = ::pwrite(file_.fd, left.data(), left.size(), static_cast<off_t>(end_));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A line part-written stays out of the count: the next one would go where it began,
            // but after one failure (the disk full, a file size limit) the file takes no more.
            error = written < 0 ? errno : EIO;
            unusable_ = true;
            end_ = start;
            return std::nullopt;
        }
        left.remove_prefix(static_cast<std::size_t>(written));
        end_ += static_cast<std::uint64_t>(written);
    }
    for (std::uint64_t at = start; at < end_;) {
        const std::uint64_t block = at / block_size;
        const std::uint64_t until = std::min(end_, (block + 1) * block_size);
        if (blocks_.size() <= block) {
            blocks_.resize(block + 1);
        }
        blocks_[block].written += static_cast<std::uint32_t>(until - at);
        at = until;
    }
    return start;
}

bool SpillFile::read(std::uint64_t offset, std::size_t length, std::string& text, int& error) const
{
    text.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t read = ::pread(file_.fd, text.data() + got, length - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            error = read < 0 ? errno : EIO;  // the file is shorter than what was written to it
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}

void SpillFile::release(std::uint64_t offset, std::size_t length)
{
    const std::uint64_t end = offset + length;
    for (std::uint64_t at = offset; at < end;) {
        const std::uint64_t block = at / block_size;
        const std::uint64_t until = std::min(end, (block + 1) * block_size);
        Block& use = blocks_[block];
        use.released += static_cast<std::uint32_t>(until - at);
        at = until;
        // A block that is full and whose every line is read back holds nothing that waits.
        const bool full = (block + 1) * block_size <= end_;
        if (punching_ && full && use.released == use.written) {
            punching_ = ::fallocate(file_.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                    static_cast<off_t>(block * block_size), static_cast<off_t>(block_size)) == 0;
        }
    }
}

void SpillFile::restart()
{
    if (end_ == 0) {
        return;
    }
    // Lines written from the start again overwrite nothing that waits, whether or not the file
    // system takes the truncation.
    [[maybe_unused]] const int truncated = ::ftruncate(file_.fd, 0);
    end_ = 0;
    blocks_.clear();
}

void HeldLines::keep(Line line)
{
    const std::size_t place = line.index - next_;
    if (slots_.size() <= place) {
        slots_.resize(place + 1);
    }
    Slot& slot = slots_[place];
    slot.failed = line.failed;
    ++held_;
    // The line whose turn it is waits for nothing: it is written at once.
    stats.most_held = std::max(stats.most_held, held_ - (line.index == next_ ? 1 : 0));
    const std::size_t cost = line.text.capacity() + line_overhead;
    const bool past_bound = memory_bytes_ + cost > memory_bound_;
    if (past_bound && line.index != next_ && spilling() && line.text.size() <= std::numeric_limits<std::uint32_t>::max()) {
        if (const auto offset = file_.append(line.text, stats.spill_error)) {
            slot = Slot{*offset, static_cast<std::uint32_t>(line.text.size()), Where::file, line.failed};
            ++in_file_;
            ++stats.spilled;
            return;
        }
    }
    slot.where = Where::memory;
    memory_bytes_ += cost;
    in_memory_.emplace(line.index, std::move(line.text));
}

std::optional<Line> HeldLines::take_next()
{
    if (slots_.empty() || slots_.front().where == Where::not_come) {
        return std::nullopt;
    }
    const Slot slot = slots_.front();
    Line line{next_, {}, slot.failed};
    if (slot.where == Where::memory) {
        auto node = in_memory_.extract(next_);
        line.text = std::move(node.mapped());
        memory_bytes_ -= line.text.capacity() + line_overhead;
    } else {
        if (!file_.read(slot.offset, slot.length, line.text, stats.read_error)) {
            return std::nullopt;
        }
        file_.release(slot.offset, slot.length);
        if (--in_file_ == 0) {
            file_.restart();
        }
    }
    slots_.pop_front();
    ++next_;
    --held_;
    return line;
}

}  // namespace batch

// The lines that ordered batch mode holds until their turn, in memory and in the temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "held_lines.h"
#include "test_bytes.h"

namespace {

// The line of index i: its number, then filler of the given size, so that a line read back
// from the wrong place or cut shows.
std::string line_text(std::size_t index, std::size_t size)
{
    std::string text = "{\"line\":" + std::to_string(index) + ",\"filler\":\"";
    for (std::size_t i = 0; i < size; ++i) {
        text += static_cast<char>('a' + (index + i) % 26);
    }
    return text + "\"}\n";
}

std::vector<std::size_t> numbers(std::size_t from, std::size_t to)
{
    std::vector<std::size_t> list(to - from);
    std::iota(list.begin(), list.end(), from);
    return list;
}

std::vector<std::size_t> joined(std::vector<std::vector<std::size_t>> parts)
{
    std::vector<std::size_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

// Guards against a held line given back out of list order, cut, or with another line's bytes
// (an offset wrong across the file's 1 MiB blocks, or after the file starts again from nothing
// once every line in it was read back), a line kept in memory past the bound, one sent to the
// file within it, and a temporary file that cannot be made losing a line.
TEST(BatchHeldLines, EveryLineComesBackWholeInItsTurn)
{
    std::vector<std::size_t> shuffled = numbers(0, 300);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937{28});
    std::vector<std::size_t> reversed = numbers(0, 100);
    std::reverse(reversed.begin(), reversed.end());
    struct Case {
        const char* name;
        std::vector<std::size_t> arrivals;
        std::size_t filler;       // bytes of filler per line; lines of index % 7 == 3 get 3 MiB
        bool huge_lines;
        std::size_t memory_bound;
        bool missing_directory;
        std::optional<std::size_t> spilled;  // std::nullopt: some, not all
    };
    const Case cases[] = {
        {"in list order, nothing waits", numbers(0, 100), 100, false, 0, false, 0},
        {"reversed, no memory: all but the first through the file", reversed, 100, false, 0, false, 99},
        {"reversed, memory for all", reversed, 100, false, std::size_t{1} << 30, false, 0},
        {"shuffled, lines across the file's blocks, 1 MiB of memory", shuffled, 5000, true, std::size_t{1} << 20,
         false, std::nullopt},
        {"in waves: the file empties and starts again",
         joined({numbers(1, 50), {0}, numbers(51, 100), {50}, numbers(101, 150), {100}}), 20000, false, 0, false,
         147},
        {"no temporary directory: held in memory", reversed, 100, false, 0, true, 0},
    };
    const TestDirectory scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = (scratch.path / (c.missing_directory ? "missing" : "")).string();
        ASSERT_EQ(::setenv("TMPDIR", directory.c_str(), 1), 0);
        const auto text_of = [&](std::size_t index) {
            return line_text(index, c.huge_lines && index % 7 == 3 ? std::size_t{3} << 20 : c.filler);
        };
        batch::HeldLines held{c.memory_bound};
        std::vector<batch::Line> out;
        for (const std::size_t index : c.arrivals) {
            held.keep(batch::Line{index, text_of(index), index % 2 == 1});
            while (auto line = held.take_next()) {
                out.push_back(std::move(*line));
            }
        }
        EXPECT_EQ(held.stats.read_error, 0);
        ASSERT_EQ(out.size(), c.arrivals.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i].index, i);
            ASSERT_TRUE(out[i].text == text_of(i)) << "line " << i << " came back otherwise";
            ASSERT_EQ(out[i].failed, i % 2 == 1);
        }
        EXPECT_EQ(held.next(), c.arrivals.size());
        if (c.spilled) {
            EXPECT_EQ(held.stats.spilled, *c.spilled);
        } else {
            EXPECT_GT(held.stats.spilled, 0U);
            EXPECT_LT(held.stats.spilled, c.arrivals.size());
        }
        EXPECT_EQ(held.stats.spill_error, c.missing_directory ? ENOENT : 0);
        EXPECT_EQ(held.spilling(), !c.missing_directory);
    }
    ::unsetenv("TMPDIR");
    // Nothing with a name was left behind in the directory.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
}

// libxml2's arena between pages: what a thread keeps for its next page.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

#include "document.h"
#include "test_bytes.h"
#include "xml_arena.h"

namespace {

// Guards against a thread holding on, for the rest of a run, to what its largest page needed:
// on a fresh thread, a small page, a page whose tree takes many blocks, then a small page again;
// after the second small page the thread keeps what it kept after the first, and after the large
// one more than that (else the large page would not test anything).
TEST(XmlArena, ASmallPageAfterALargeOneGivesBackWhatTheLargeOneNeeded)
{
    if (!XmlArenaScope{}.releases_everything()) {
        GTEST_SKIP() << "built without the arena";
    }
    struct Kept {
        std::size_t after_small = 0;
        std::size_t after_large = 0;
        std::size_t after_small_again = 0;
    } kept;
    std::thread{[&kept] {
        const auto parse = [](std::size_t paragraphs) {
            const Document document{"<html><body>" + repeated("<p>", paragraphs) + "</body></html>",
                                    PageCharset::utf8};
        };
        parse(10);
        kept.after_small = xml_arena_kept_bytes();
        parse(std::size_t{1} << 17);
        kept.after_large = xml_arena_kept_bytes();
        parse(10);
        kept.after_small_again = xml_arena_kept_bytes();
    }}.join();
    EXPECT_GT(kept.after_small, 0u);
    EXPECT_GT(kept.after_large, kept.after_small);
    EXPECT_EQ(kept.after_small_again, kept.after_small);
}

}  // namespace

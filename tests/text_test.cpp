// The one white-space helper: what counts as white space, and a bound that never cuts a
// character in two.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text.h"

namespace {

TEST(CollapseSpace, EveryRunOfWhiteSpaceIsOneBlankAndNoneAtTheEnds)
{
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::string want;
    };
    const Case cases[] = {
        {"  a \t\n b  ", 100, "a b"},
        {"a\xC2\xA0\xC2\xA0" "b", 100, "a b"},                    // no-break spaces
        {"a\xE2\x80\xAF" "b\xE3\x80\x80" "c", 100, "a b c"},     // narrow no-break, ideographic
        {"a\xE2\x80\x8B" "b", 100, "a\xE2\x80\x8B" "b"},         // a zero-width space is no space
        {"caf\xC3\xA9 au lait", 100, "caf\xC3\xA9 au lait"},
        {"", 100, ""},
        {" \n ", 100, ""},
        {"abcdef", 4, "abcd"},
        {"ab cd", 3, "ab"},                                       // no blank left at the end
        {"ab\xC3\xA9", 3, "ab"},                                  // é would be cut: it goes whole
        {"ab\xE2\x82\xAC" "x", 4, "ab"},                          // € likewise
        {"ab\xE2\x82\xAC" "x", 5, "ab\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(collapse_space(c.text, c.limit), c.want);
    }
}

// Text gathered piece by piece collapses across the pieces as across one text.
TEST(CollapsedText, PiecesJoinAsOneText)
{
    CollapsedText text{100};
    for (const std::string_view piece : {"  Trail ", "\n  shoe", "", " ", "GTX "}) {
        text.add(piece);
    }
    EXPECT_FALSE(text.full());
    EXPECT_EQ(std::move(text).text(), "Trail shoe GTX");

    CollapsedText bounded{5};
    bounded.add("abc");
    bounded.add("defg");
    EXPECT_TRUE(bounded.full());
    EXPECT_EQ(std::move(bounded).text(), "abcde");
}

TEST(Trim, AsciiWhiteSpaceOnlyAtTheEnds)
{
    EXPECT_EQ(trim(" \t\n/a b\r\f", ascii_white_space), "/a b");
    EXPECT_EQ(trim("\xC2\xA0x", ascii_white_space), "\xC2\xA0x");
    EXPECT_EQ(trim("   ", ascii_white_space), "");
}

}  // namespace

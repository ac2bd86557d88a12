// The one white-space helper: what counts as white space, and a bound that never cuts a
// character in two.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// Capitals beyond ASCII compared with a table written small: each script's capitals become its
// small letters, and nothing else changes (not a small letter, a sign, or bytes that are no UTF-8).
TEST(CaseFolded, CapitalsOfEachScriptBecomeSmall)
{
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"Sold OUT", "sold out"},
        {"\xC3\x89PUIS\xC3\x89", "\xC3\xA9puis\xC3\xA9"},                                  // ÉPUISÉ
        {"NICHT VERF\xC3\x9C" "GBAR \xC3\x9F", "nicht verf\xC3\xBC" "gbar \xC3\x9F"},           // Ü, ß stays
        {"\xC3\x97\xC3\x9E\xC5\xB8", "\xC3\x97\xC3\xBE\xC3\xBF"},                           // × stays, Þ, Ÿ
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA \xC5\x90\xC5\xB9\xC4\xB0", "\xC5\x82\xC3\xB3" "d\xC5\xBA \xC5\x91\xC5\xBAi"},  // Łódź ŐŹİ
        {"\xC8\x98\xC8\x9A \xE1\xBA\x9E \xE1\xBA\xA0", "\xC8\x99\xC8\x9B \xC3\x9F \xE1\xBA\xA1"},  // ȘȚ ẞ Ạ
        {"\xD0\x9D\xD0\x95\xD0\xA2 \xD0\x92 \xD0\x9D\xD0\x90\xD0\x9B\xD0\x98\xD0\xA7\xD0\x98\xD0\x98",
         "\xD0\xBD\xD0\xB5\xD1\x82 \xD0\xB2 \xD0\xBD\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x87\xD0\xB8\xD0\xB8"},  // НЕТ В НАЛИЧИИ
        {"\xD0\x89\xD0\x8A\xD0\x81\xD2\x90\xD3\x80", "\xD1\x99\xD1\x9A\xD1\x91\xD2\x91\xD3\x8F"},  // ЉЊЁҐӀ
        {"\xCE\x86\xCE\x9F\xCE\xA3 \xCE\x8F \xCE\xB1\xCF\x82", "\xCE\xAC\xCE\xBF\xCF\x83 \xCF\x8E \xCE\xB1\xCF\x83"},  // ΆΟΣ Ώ ας
        {"\xE2\x82\xAC 5 \xFF\xC3", "\xE2\x82\xAC 5 \xFF\xC3"},                               // €, no UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(case_folded(c.text), c.want);
    }
}

// Names and labels compared word by word: a shop's name is "B&H" whole, an "&" between words is
// none, a word of another script is one, and case never matters.
TEST(FoldedWords, WordsAsNamesAreCompared)
{
    EXPECT_EQ(folded_words("Booster Seat - Walmart.com"), (std::vector<std::string>{"booster", "seat", "walmart", "com"}));
    EXPECT_EQ(folded_words("B&H Photo | Salt & Pepper"), (std::vector<std::string>{"b&h", "photo", "salt", "pepper"}));
    EXPECT_EQ(folded_words("\xD0\x9A\xD0\xA3\xD0\x9F\xD0\x98\xD0\xA2\xD0\x98, 5\xC2\xA0kg"),
              (std::vector<std::string>{"\xD0\xBA\xD1\x83\xD0\xBF\xD0\xB8\xD1\x82\xD0\xB8", "5", "kg"}));
    EXPECT_TRUE(folded_words(" - | & ").empty());
}

}  // namespace

// The bound on the parser's work: the attributes that libxml2 compares with one another, counted
// on the markup as the parser reads it, and the pages refused for them before their parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "document.h"
#include "parse_limits.h"
#include "test_bytes.h"

using namespace std::string_literals;

namespace {

// A start tag's distinct attribute names: b0, b1, ... (one letter and a number, 2 to 6 bytes).
std::string attribute_names(std::size_t count, std::string_view prefix = "b")
{
    std::string names;
    for (std::size_t i = 0; i < count; ++i) {
        names += ' ';
        names += prefix;
        names += std::to_string(i);
    }
    return names;
}

// The most attributes an element of the parsed tree has.
std::size_t most_parsed_attributes(std::string_view page)
{
    const Document document = parse_page(page);
    std::size_t most = 0;
    for (const xmlNode* element : document.elements) {
        std::size_t count = 0;
        for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
            ++count;
        }
        most = std::max(most, count);
    }
    return most;
}

// Guards against a reader that delimits tags otherwise than the parser: one that ends a tag at a
// '>' inside a quoted value, takes a comment, a script or a DOCTYPE for shorter or longer than
// the parser does, or starts a tag where the parser reads text, counts attributes that the
// parser never compares, or misses those it does, by any number. Every name here is distinct, so
// the parser's tree holds every attribute it read.
TEST(AttributeWork, ReadsTheMarkupAsTheParserDoes)
{
    const std::string long_name(150, 'n');  // read as a name of 100 bytes and one of 50
    const std::string cases[] = {
        "<div a b c>",
        "<div a=\"x>y\" b='p>q' c>",
        "<div a=x\"y b c>",             // a quote inside an unquoted value starts nothing
        "<div a=\"1\"b='2'c d/e f/>",   // no blank needed after a value; "/e" is passed over
        "<p a=\"x><div b c d e>",       // a value that never closes takes the rest
        "<div " + long_name + " b>",
        "<div a \x01 b>",
        "<div a \0 b c>"s,              // the parser stops at a NUL
        "<!-- <div a b c d> --><p e>",
        "<!-- x --!><div a b c>",
        "<!--><div a b c>--><p d>",     // "<!-->" does not end the comment
        "<!---><div a b c>--><p d>",
        "<!----><div a b c>",
        "<script>var s = \"<div a b c d>\";</script><p e>",
        "<SCRIPT>x</Script ><p a b>",
        "<script>x</scriptx><div a b c></script><p d>",  // no such element is open: the text goes on
        "<script/><div a b c>",
        "<script / ><div a b c></script>",
        "<script><noscript a b c>",     // which closes a script that it starts
        "<head><script></head><p a b>", // an end tag first in the text closes what it names
        "<div><script></div><p a b c>",
        "<style><div a b c></style><p d>",
        "<style><body a b c>",
        "<textarea><div a b c></textarea>",
        "<title><div a b c></title>",
        "</x a=\"<div b c d>\">",       // an end tag runs to its first '>'
        "</ <div a b c>",
        "< div a b><p c>",
        "<_x a b><p c>",
        "<!DOCTYPE html SYSTEM \"x>y <div a b>\" <p c d e>t<i f>",
        "<!doctype html \"x>y\" <i a b>",
        "<!DOCTYPE html PUBLIC \"x>y\" 'a>b' <i c d>t<u e>",
        "<p><!DOCTYPEhtml SYSTEM \"x>y\" <i a b>t<u c>",
        "<?php <div a b c> ?><p d>",
        "<? <div a b c>",
        "<?\xC3\xA9 <div a b c><p d>",  // a target that starts with a letter beyond ASCII
        "<?\xE2\x82\xAC <div a b c>",   // and with a sign, which is no target
    };
    for (const std::string& page : cases) {
        SCOPED_TRACE(testing::PrintToString(page));
        EXPECT_EQ(attribute_work(page).most_attributes, most_parsed_attributes(page));
    }
}

// Guards against a count that misses the parser's quadratic work, or charges it for work it does
// not do: a new name is compared with every different name before it, a repeated one only up to
// its first, the first attribute_allowance of a tag cost nothing, and long names cost more.
TEST(AttributeWork, CountsTheComparisonsOfEachTagsNames)
{
    const std::size_t allowance = attribute_allowance;
    const std::string long_prefix(90, 'n');
    struct Case {
        const char* name;
        std::string page;
        std::uint64_t comparisons;
    };
    const Case cases[] = {
        {"as many as the allowance", "<div" + attribute_names(allowance) + ">", 0},
        {"two more", "<div" + attribute_names(allowance + 2) + ">", allowance + (allowance + 1)},
        {"two more in two tags", repeated("<div" + attribute_names(allowance + 1) + ">", 2), 2 * allowance},
        {"a repeat of the first name", "<div" + attribute_names(allowance) + " b0 B0>", 2},
        {"a repeat of the last name", "<div" + attribute_names(allowance) + " b63>", allowance},
        {"long names", "<div" + attribute_names(allowance + 1, long_prefix) + ">",
         allowance * (1 + (long_prefix.size() + 2) / 16)},
        {"in a comment", "<!-- <div" + attribute_names(allowance + 2) + "> -->", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attribute_work(c.page).comparisons, c.comparisons);
    }
}

// Guards against a page whose parse takes seconds (one element with 100,000 attributes takes
// libxml2 15 s), and against refusing one whose parse does not: the limit refuses what is far
// past any real page and keeps what is just under it.
TEST(ParseRefusal, RefusesOnlyPagesPastTheLimit)
{
    struct Case {
        const char* name;
        std::string page;
        bool refused;
    };
    const Case cases[] = {
        {"one element with 100,000 attributes", "<div" + attribute_names(100'000) + ">x</div>", true},
        {"one element with 12,000", "<div" + attribute_names(12'000) + ">x</div>", true},
        {"one element with 11,000", "<div" + attribute_names(11'000) + ">x</div>", false},
        {"5,000 with long names", "<div" + attribute_names(5'000, std::string(90, 'n')) + ">", true},
        {"5,000 with short names", "<div" + attribute_names(5'000) + ">", false},
        {"100,000 repeats of one name", "<div" + repeated(" a", 100'000) + ">", false},
        {"20,000 repeats of the last of 6,000", "<div" + attribute_names(6'000) + repeated(" b5999", 20'000) + ">",
         true},
        {"20,000 repeats of the first of 6,000", "<div" + attribute_names(6'000) + repeated(" b0", 20'000) + ">",
         false},
        {"10,000 elements of 64 attributes", repeated("<i" + attribute_names(64) + "></i>", 10'000), false},
        {"2,000 elements of 300", repeated("<i" + attribute_names(300) + "></i>", 2'000), true},
        {"100,000 attributes in a script", "<script>'<div" + attribute_names(100'000) + ">'</script>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> refusal = parse_refusal(c.page);
        EXPECT_EQ(refusal.has_value(), c.refused) << refusal.value_or("");
    }
    const std::optional<std::string> refusal = parse_refusal("<div" + attribute_names(100'000) + ">");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("an element has 100000 attributes"), std::string::npos) << *refusal;
}

}  // namespace

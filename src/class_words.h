// The words an element's class and id write ("product-price salePrice" gives product, price,
// sale, price), which the buy box and the main heading read to tell what an element is.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

// The words of a class or id list: runs of letters and digits, split also where a capital
// follows a small letter ("salePrice"), lower case.
std::vector<std::string> words_of(std::string_view text);

// The element's class and id, as one text.
std::string class_and_id(const xmlNode* element);

template <std::size_t N>
bool any_word_in(const std::vector<std::string>& words, const std::string_view (&table)[N])
{
    return std::ranges::any_of(words, [&table](const std::string& word) {
        return std::ranges::find(table, std::string_view{word}) != std::end(table);
    });
}

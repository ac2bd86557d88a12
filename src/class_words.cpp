/*
 * Splits attribute text into lower-case words in one pass, and joins class and id into text for
 * it.
 */
#include "class_words.h"

#include "ascii.h"

using namespace std::string_view_literals;

std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = is_ascii_letter(c) || is_ascii_digit(c);
        // "SKUCode" stays one word, "skucode", as no small letter precedes its C.
        if (!alnum || (c >= 'A' && c <= 'Z' && i > 0 && text[i - 1] >= 'a' && text[i - 1] <= 'z')) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string's content is unspecified, so it is emptied before reuse.
                word.clear();
            }
        }
        if (alnum) {
            word += ascii_lower(c);
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

std::string class_and_id(const xmlNode* element)
{
    std::string both{attribute(element, "class").value_or(""sv)};
    // Without the blank, class "price" and id "box" would read as "pricebox".
    both += ' ';
    both += attribute(element, "id").value_or(""sv);
    return both;
}

#include "copyright_notice.h"

#include <algorithm>

#include "ascii.h"
#include "text.h"

namespace {

// The copyright line stands in the footer, among the last elements of a page; a bound keeps a
// page without one from being read whole.
constexpr std::size_t max_elements_from_end = 400;
// What the line writes to make its claim.
constexpr std::string_view copyright_marks[] = {"\xC2\xA9", "copyright"};
// A notice is a line or two.
constexpr std::size_t notice_limit = 512;

bool says_copyright(const xmlNode* element)
{
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_TEXT_NODE) {
            continue;
        }
        const std::string_view text = text_of(child->content);
        if (std::ranges::any_of(copyright_marks, [text](std::string_view mark) { return icontains(text, mark); })) {
            return true;
        }
    }
    return false;
}

bool is_word_character(char c)
{
    return is_ascii_letter(c) || is_ascii_digit(c);
}

// Whether the text holds the name between characters for which `apart` holds (or its ends).
template <typename Apart>
bool holds_apart(std::string_view text, std::string_view name, Apart&& apart)
{
    for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
        if (iequals(text.substr(at, name.size()), name) && (at == 0 || apart(text[at - 1])) &&
            (at + name.size() == text.size() || apart(text[at + name.size()]))) {
            return true;
        }
    }
    return false;
}

std::string without_blanks(std::string_view text)
{
    std::string compact;
    for (const char c : text) {
        if (c != ' ') {
            compact += c;
        }
    }
    return compact;
}

}  // namespace

std::optional<std::string> copyright_notice(const Document& document)
{
    const std::size_t count = std::min(document.elements.size(), max_elements_from_end);
    for (std::size_t i = 0; i < count; ++i) {
        const xmlNode* element = document.elements[document.elements.size() - 1 - i];
        if (is_element(element, "script") || is_element(element, "style") || !says_copyright(element)) {
            continue;
        }
        const auto text = get_node_content(element);
        std::string notice = text ? collapse_space(*text, notice_limit) : std::string{};
        return notice.empty() ? std::nullopt : std::optional<std::string>{std::move(notice)};
    }
    return std::nullopt;
}

bool notice_names(std::string_view notice, std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    if (holds_apart(notice, name, [](char c) { return !is_word_character(c); })) {
        return true;
    }
    // A title runs a name's words together ("DisfracesJarana") that the notice writes apart
    // ("Disfraces Jarana"); with the blanks gone a year may stand right before it.
    return holds_apart(without_blanks(notice), without_blanks(name), [](char c) { return !is_ascii_letter(c); });
}

// Whether an element of the page is shown to a reader: the elements whose content is never shown
// (scripts, templates, a select's options), the hidden attribute, an inline style of display:none
// or visibility:hidden, the classes frameworks hide an element with, a hidden input; and an
// element's text as a reader sees it, what is hidden in it left out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "document.h"

// The attributes that say whether an element is shown, for a walk that reads them already with
// others in one pass over the element's attributes.
struct ShowingAttributes {
    std::optional<std::string_view> hidden, style, classes, type;
};

// The attributes above of an element.
ShowingAttributes showing_attributes(const xmlNode* element) noexcept;

// Whether the element's content is never shown whatever its attributes: a script, a style, a
// template, a noscript, the head, a select and its options.
bool is_unshown(const xmlNode* element) noexcept;

// Whether an inline style hides its element: display:none or visibility:hidden, each declaration
// read apart ("-webkit-backface-visibility: hidden" hides nothing), ignoring ASCII case.
bool style_hides(std::string_view style) noexcept;

// Whether an inline style takes its element out of the page (display:none). An element kept
// invisible in its place (visibility:hidden) is often one a script shows as the page loads.
bool style_displays_none(std::string_view style) noexcept;

// Whether the element is hidden: unshown, or hidden by its attributes.
bool is_hidden(const xmlNode* element, const ShowingAttributes& own) noexcept;
bool is_hidden(const xmlNode* element) noexcept;

// The text inside the element, white space collapsed, up to `limit` bytes; hidden and unshown
// elements in it left out. A page nested deep is read as far as a bounded walk goes.
std::string shown_text(const xmlNode* element, std::size_t limit);

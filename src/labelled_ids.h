// Ids as shops label them in the page's text: which label gives which id, and the readers of a
// labelled text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// An id is a few characters to a few dozen.
inline constexpr std::size_t min_id_length = 3;
inline constexpr std::size_t max_id_length = 40;
// An id without digits is written in capitals, at least this many ("GLOWROLL", "EMERMUS").
inline constexpr std::size_t min_capitals_id = 4;

// The identifier a labelled text gives: "SKU: AB-12" with the label "SKU" gives "AB-12". The kinds
// of label are those of the label table in labelled_ids.cpp.
enum class IdKind : unsigned char { sku, mpn, gtin };
struct LabelledId {
    IdKind kind = IdKind::sku;
    std::string value;
};
// A text that begins with the shop's own name and "#" ("Walmart #: 553503329", "B&H # CAE5D4")
// gives the shop's id too: `site_words` are the words (text.h's folded_words) of the shop's name
// as the page writes it (its og:site_name and title).
std::optional<LabelledId> labelled_id(std::string_view text, std::span<const std::string> site_words = {});

// An id as structured data sometimes writes it, with its label: "Item # 101095" and
// "sku:CAE5D4" give the id alone; any other text as it is.
std::string without_id_label(std::string text);

// A label that ends a text, whose value is the next text's start: a text that is only a label
// ("Item #"), or one that ends with a label and a colon or "#" ("eBay item number:").
// Or the shop's own name and "#" ("Walmart #:"), the name's words among `site_words`.
std::optional<IdKind> label_alone(std::string_view text, std::span<const std::string> site_words = {});

// The value of an id after its label ("AB-12" of ": AB-12 in stock"): letters, digits and the
// marks ids join them with; with a digit in it, or in capitals ("GLOWROLL").
std::optional<std::string> id_value(std::string_view text);

// Whether the text is a GTIN as the barcode standard writes one: 8, 12, 13 or 14 digits whose last
// is the check digit of the others, and not all zeros (the placeholder shops write for none).
bool valid_gtin(std::string_view text);

// Whether the text begins with one of the labels as the table writes them (lower case).
bool begins_with_id_label(std::string_view text);

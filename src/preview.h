// --preview: the page as a link preview shows it, each member taken from the best source the page
// has for it (Open Graph, Twitter cards, JSON-LD, microdata, plain meta elements, the markup
// itself), URLs absolute.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Read once per page and shared with --product (page_metadata.h, structured_data.h).
struct Document;
struct PageMetadata;
struct StructuredData;

// Every member a string or std::nullopt; texts with their white space collapsed and trimmed;
// URLs absolute http or https URLs.
struct Preview {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::string> site_name;
    std::optional<std::string> lang;
    std::optional<std::string> favicon;
    std::optional<std::string> author;
    std::optional<std::string> published;  // ISO 8601
    std::optional<std::string> type;       // in Open Graph's words: article, website, product ...
    std::optional<std::string> feed;
    std::optional<std::string> oembed;
    std::optional<std::string> video;      // the page's video, its file or its player
    std::optional<std::string> logo;       // the logo of the site that publishes the page
    std::optional<std::string> image_alt;  // what the image shows, in words
    // The kind of wall the page is (a bot wall's challenge, a captcha, an "access denied" page),
    // whose other members are all null: what it says is the wall's, not the page's.
    std::optional<std::string> blocked;
};

// The preview of the page whose metadata and structured data are given (read once, and shared
// with --product); the man page lists each member's sources, best first.
Preview extract_preview(const Document& document, const PageMetadata& metadata, const StructuredData& data);

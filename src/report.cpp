#include "report.h"

#include <cerrno>

#include <unistd.h>

#include "text.h"

namespace {

// What the report takes off the ends of a value: blanks and tabs, never a line break.
constexpr std::string_view blanks = " \t";

void append_json_string(std::string& out, std::string_view text)
{
    constexpr char hex[] = "0123456789abcdef";
    text = text.substr(0, text.find('\0'));
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[static_cast<unsigned char>(c) >> 4];
                out += hex[static_cast<unsigned char>(c) & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The length of the valid UTF-8 sequence at the start of `text`, 0 when none starts there: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// The URL with every byte that is not part of valid UTF-8 written as %XX, as a browser shows
// such a URL; valid UTF-8 and ASCII stay as they are.
std::string percent_encode_invalid_utf8(std::string_view url)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(url.size());
    while (!url.empty()) {
        const std::size_t length = utf8_sequence_length(url);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(url.front());
            shown += '%';
            shown += hex[byte >> 4];
            shown += hex[byte & 0xf];
            url.remove_prefix(1);
        } else {
            shown += url.substr(0, length);
            url.remove_prefix(length);
        }
    }
    return shown;
}

// "name":value, or "name":null for a missing text.
void render_text_member(std::string& out, std::string_view name, const std::optional<std::string>& text)
{
    out += '"';
    out += name;
    out += "\":";
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

}  // namespace

std::string json_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + 2);
    append_json_string(escaped, text);
    return escaped;
}

void render_kv_json(std::string& out, const std::optional<std::vector<KeyValue>>& list)
{
    if (!list) {
        out += "null";
        return;
    }
    out += '{';
    const char* separator = "";
    for (const KeyValue& entry : *list) {
        out += separator;
        append_json_string(out, entry.key);
        out += ':';
        append_json_string(out, trim_start(entry.value, blanks));
        separator = ",";
    }
    out += '}';
}

void render_products_json(std::string& out, const std::optional<std::vector<Product>>& products)
{
    if (!products) {
        out += "null";
        return;
    }
    out += '[';
    const char* separator = "";
    for (const Product& product : *products) {
        out += separator;
        out += "{\"name\":";
        append_json_string(out, trim_end(product.name, blanks));
        out += ",\"price\":";
        append_json_string(out, trim(product.price, blanks));
        out += ",\"url\":";
        append_json_string(out, trim_start(product.url, blanks));
        out += '}';
        separator = ",";
    }
    out += ']';
}

std::string render_report(const Report& report)
{
    std::string line;
    line += "{\"url\":";
    append_json_string(line, percent_encode_invalid_utf8(report.url));
    line += ',';
    render_text_member(line, "title", report.title);
    line += ',';
    render_text_member(line, "h1", report.h1);
    line += ",\"meta\":";
    render_kv_json(line, report.meta);
    line += ",\"og\":";
    render_kv_json(line, report.og);
    line += ',';
    render_text_member(line, "jsonld_product", report.jsonld_product);
    line += ",\"products\":";
    render_products_json(line, report.products);
    if (report.http) {
        line += ",\"http_status\":";
        line += report.http->status ? std::to_string(*report.http->status) : "null";
        line += ',';
        render_text_member(line, "final_url", percent_encode_invalid_utf8(report.http->final_url));
        line += ',';
        const auto& content_type = report.http->content_type;
        render_text_member(line, "content_type",
                           content_type ? std::optional{percent_encode_invalid_utf8(*content_type)} : std::nullopt);
    }
    line += "}\n";
    return line;
}

std::string render_error_line(std::string_view url, std::string_view reason)
{
    std::string line;
    line += "{\"url\":";
    append_json_string(line, percent_encode_invalid_utf8(url));
    line += ",\"error\":";
    append_json_string(line, percent_encode_invalid_utf8(reason));
    line += "}\n";
    return line;
}

bool write_report(int fd, std::string_view line) noexcept
{
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

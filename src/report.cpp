#include "report.h"

#include <cerrno>

#include <unistd.h>

namespace {

constexpr bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

std::string_view trim_start(std::string_view text) noexcept
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view trim_end(std::string_view text) noexcept
{
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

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
        append_json_string(out, trim_start(entry.value));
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
        append_json_string(out, trim_end(product.name));
        out += ",\"price\":";
        append_json_string(out, trim_end(trim_start(product.price)));
        out += ",\"url\":";
        append_json_string(out, trim_start(product.url));
        out += '}';
        separator = ",";
    }
    out += ']';
}

std::string render_report(const Report& report)
{
    std::string line;
    line += "{\"url\":";
    append_json_string(line, report.url);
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

// kestrum URL: downloads one page and prints a one-line JSON report of it.
//
// Exit status: 0 the report was written; 1 the download failed (or memory ran out);
// 2 wrong argument count; 3 the report could not be written to standard output.
#include <cstdio>
#include <new>

#include "report.h"
#include "scraper.h"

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

void write(std::FILE* out, std::string_view bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), out);
}

void write_json_string(std::FILE* out, std::string_view text)
{
    write(out, json_escape(text));
}

// Writes "name":value, or "name":null for a missing text, then the separator.
void write_text_member(std::FILE* out, std::string_view name, const std::optional<std::string>& text,
                       std::string_view separator)
{
    write(out, "\"");
    write(out, name);
    write(out, "\":");
    if (text) {
        write_json_string(out, *text);
    } else {
        write(out, "null");
    }
    write(out, separator);
}

}  // namespace

std::string json_escape(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::string escaped;
    escaped.reserve(2 * text.size() + 2);
    escaped += '"';
    for (const char c : text) {
        switch (c) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\b': escaped += "\\b"; break;
        case '\f': escaped += "\\f"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char code[7];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    escaped += '"';
    return escaped;
}

void print_kv_json(std::FILE* out, const std::optional<std::vector<KeyValue>>& list)
{
    if (!list) {
        write(out, "null");
        return;
    }
    write(out, "{");
    const char* separator = "";
    for (const KeyValue& entry : *list) {
        write(out, separator);
        write_json_string(out, entry.key);
        write(out, ":");
        write_json_string(out, trim_start(entry.value));
        separator = ",";
    }
    write(out, "}");
}

void print_products_json(std::FILE* out, const std::optional<std::vector<Product>>& products)
{
    if (!products) {
        write(out, "null");
        return;
    }
    write(out, "[");
    const char* separator = "";
    for (const Product& product : *products) {
        write(out, separator);
        write(out, "{\"name\":");
        write_json_string(out, trim_end(product.name));
        write(out, ",\"price\":");
        write_json_string(out, trim_end(trim_start(product.price)));
        write(out, ",\"url\":");
        write_json_string(out, trim_start(product.url));
        write(out, "}");
        separator = ",";
    }
    write(out, "]");
}

void print_report(std::FILE* out, std::string_view url, std::string_view page)
{
    // The title is extracted before anything is written, so a page that cannot be looked at
    // leaves standard output untouched for as long as possible.
    const auto title = extract_title(page);
    write(out, "{\"url\":");
    write_json_string(out, url);
    write(out, ",");
    write_text_member(out, "title", title, ",");
    write_text_member(out, "h1", extract_h1(page), ",");
    write(out, "\"meta\":");
    print_kv_json(out, extract_meta(page));
    write(out, ",\"og\":");
    print_kv_json(out, extract_og(page));
    write(out, ",");
    write_text_member(out, "jsonld_product", extract_jsonld_product(page), ",");
    write(out, "\"products\":");
    print_products_json(out, extract_products(page));
    write(out, "}\n");
}

#ifndef KESTRUM_NO_MAIN
int main(int argc, char** argv)
{
    if (argc != 2) {
        // Linux runs a program started with an empty argument vector with the one argument "",
        // so an empty name counts as no name.
        const bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        std::fprintf(stderr, "Usage: %s <url>\n", named ? argv[0] : "kestrum");
        return 2;
    }
    const char* const url = argv[1];
    // Runs in parallel (xargs -P) often share one output file. A buffer that holds a whole
    // report of ordinary size lets it leave in a single write, so that reports of different
    // runs cannot interleave there; the buffer's pages are only touched as far as it fills.
    static char report_buffer[std::size_t{1} << 20];
    std::setvbuf(stdout, report_buffer, _IOFBF, sizeof report_buffer);
    try {
        const auto page = fetch_url(url);
        if (!page) {
            std::fprintf(stderr, "Failed to fetch URL: %s\n", url);
            return 1;
        }
        print_report(stdout, url, *page);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("Out of memory\n", stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("Failed to write report\n", stderr);
        return 3;
    }
    return 0;
}
#endif

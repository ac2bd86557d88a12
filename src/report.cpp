/*
 * Turns the outcome for one page into a single line of JSON and writes it to a file descriptor.
 * render_report and render_error_line each build their line in one string, which the smaller
 * render functions extend at its end, so the order of the calls is the order of the members. Page
 * texts are escaped directly by append_json_string, while URLs, failure reasons and the strings
 * from HTTP and the archive are percent-encoded first. write_report then sends a finished line; no
 * state is kept between calls.
 */
#include "report.h"

#include <cerrno>
#include <initializer_list>

#include <unistd.h>

#include "ascii.h"
#include "text.h"
#include "utf8.h"

namespace {


// A byte that goes into a JSON string as it is: printable ASCII but the quote and the backslash.
constexpr bool is_plain(unsigned char c) noexcept
{
    // The parameter is unsigned so that bytes from 0x80 up compare as large values and go on to
    // the UTF-8 check. 0x7F passes too, since JSON demands escapes only below 0x20.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// What a NUL byte is to a text: its end for the texts of a page (libxml2's texts end there), a
// byte like any other for a URL as the list gave it, so that its line shows the URL it stands for.
enum class Nul { ends_text, escaped };

// The text as a JSON string: control bytes escaped, valid UTF-8 copied byte for byte, and every
// piece that is not valid UTF-8 written as U+FFFD, so that the line is valid JSON whatever
// bytes the page or the server gave.
void append_json_string(std::string& out, std::string_view text, Nul nul = Nul::ends_text)
{
    // Without a NUL, find gives npos and substr keeps the whole text.
    if (nul == Nul::ends_text) {
        text = text.substr(0, text.find('\0'));
    }
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain bytes are copied a run at a time. The run is empty when the text stands at a
        // special byte, and the check after it stops the loop before text[i] would read past the
        // end.
        std::size_t run = i;
        while (run < text.size() && is_plain(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) {
            break;
        }
        const char c = text[i];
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
                append_hex_byte(out, static_cast<unsigned char>(c), hex_digits_lower);
            } else {
                const Utf8Sequence step =
                    utf8_sequence(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
                if (step.valid) {
                    out.append(text.substr(i, step.length));
                } else {
                    // One U+FFFD stands for the whole invalid piece, however many bytes it spans.
                    out += replacement_character;
                }
                // The step covers the whole sequence, so continue skips the single-byte ++i below,
                // which would jump over the next byte. The loop relies on a length of at least 1,
                // for invalid pieces too.
                i += step.length;
                continue;
            }
        }
        ++i;
    }
    out += '"';
}

// The URL with every byte that is not part of valid UTF-8 written as %XX, as a browser shows
// such a URL; valid UTF-8 and ASCII stay as they are.
std::string percent_encode_invalid_utf8(std::string_view url)
{
    // The reserved size is exact for a valid URL; each invalid byte adds two more characters, as a
    // stray 0x80 turns into %80. The result is valid UTF-8, so append_json_string finds nothing in
    // it to replace.
    std::string shown;
    shown.reserve(url.size());
    while (!url.empty()) {
        const Utf8Sequence step = utf8_sequence(reinterpret_cast<const unsigned char*>(url.data()), url.size());
        if (step.valid) {
            shown += url.substr(0, step.length);
        } else {
            for (const char c : url.substr(0, step.length)) {
                shown += '%';
                append_hex_byte(shown, static_cast<unsigned char>(c));
            }
        }
        url.remove_prefix(step.length);
    }
    return shown;
}

// "name":value, or "name":null for a missing text.
void render_text_member(std::string& out, std::string_view name, const std::optional<std::string>& text)
{
    // The name is written unescaped, so it must hold no quote, backslash or control byte; the
    // callers here pass literals.
    out += '"';
    out += name;
    out += "\":";
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

// "name":value for each member of a preview or a product, in order, separated by commas.
struct TextMember {
    std::string_view name;
    // Refers to the caller's text without copying it, so a member must not outlive the struct it
    // was taken from.
    const std::optional<std::string>& text;
};

void render_object(std::string& out, std::initializer_list<TextMember> members)
{
    out += '{';
    // Empty before the first member and a comma from then on, so no comma trails and an empty list
    // gives {}.
    const char* separator = "";
    for (const TextMember& member : members) {
        out += separator;
        render_text_member(out, member.name, member.text);
        separator = ",";
    }
    out += '}';
}

// Missing texts are written as null and not left out, so each preview has the same keys in the
// same order.
void render_preview_json(std::string& out, const Preview& preview)
{
    render_object(out, {{"url", preview.url},
                        {"title", preview.title},
                        {"description", preview.description},
                        {"image", preview.image},
                        {"site_name", preview.site_name},
                        {"lang", preview.lang},
                        {"favicon", preview.favicon},
                        {"author", preview.author},
                        {"published", preview.published},
                        {"type", preview.type},
                        {"feed", preview.feed},
                        {"oembed", preview.oembed},
                        {"video", preview.video},
                        {"logo", preview.logo},
                        {"image_alt", preview.image_alt},
                        {"blocked", preview.blocked}});
}

void render_product_json(std::string& out, const std::optional<ProductDetails>& product)
{
    if (!product) {
        out += "null";
        return;
    }
    render_object(out, {{"name", product->name},
                        {"brand", product->brand},
                        {"sku", product->sku},
                        {"gtin", product->gtin},
                        {"mpn", product->mpn},
                        {"price", product->price},
                        {"currency", product->currency},
                        {"availability", product->availability},
                        {"image", product->image},
                        {"url", product->url},
                        {"rating", product->rating},
                        {"rating_count", product->rating_count}});
}

}  // namespace

// The result includes the surrounding quotes, hence the two extra bytes reserved: ab comes back as
// four bytes. The text ends at its first NUL.
std::string json_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + 2);
    append_json_string(escaped, text);
    return escaped;
}

// A missing list gives null, an empty one {}. Entries keep their order, and a key that occurs
// twice is written twice. Only the value loses its leading blanks and tabs; the key stays as it
// is.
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
        append_json_string(out, trim_start(entry.value, blanks_and_tabs));
        separator = ",";
    }
    out += '}';
}

// A missing list gives null, an empty one []. Each field is trimmed differently: the name at its
// end, the price at both ends, the URL at its start. Amount and currency are written only in shop
// mode, where an unreadable one is null.
void render_products_json(std::string& out, const std::optional<std::vector<Product>>& products, ProductsMode mode)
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
        append_json_string(out, trim_end(product.name, blanks_and_tabs));
        out += ",\"price\":";
        append_json_string(out, trim(product.price, blanks_and_tabs));
        out += ",\"url\":";
        append_json_string(out, trim_start(product.url, blanks_and_tabs));
        if (mode == ProductsMode::shop) {
            out += ',';
            render_text_member(out, "amount", product.amount);
            out += ',';
            render_text_member(out, "currency", product.currency);
        }
        out += '}';
        separator = ",";
    }
    out += ']';
}

namespace {

// ,"warc":{...}: where a record read from a web archive is.
void render_warc_member(std::string& line, const ArchivedAt& archived)
{
    // Begins with a comma, so the line must already hold a member; both kinds of line call this
    // last, before their closing brace.
    line += ",\"warc\":{";
    render_text_member(line, "file", percent_encode_invalid_utf8(archived.file));
    line += ",\"offset\":" + std::to_string(archived.offset) + ",\"length\":" + std::to_string(archived.length) +
            ",\"in_inflated_stream\":" + (archived.in_inflated_stream ? "true" : "false") + ',';
    render_text_member(line, "record_id", percent_encode_invalid_utf8(archived.record_id));
    line += ',';
    render_text_member(line, "date", percent_encode_invalid_utf8(archived.date));
    line += '}';
}

}  // namespace

std::string render_report(const Report& report)
{
    std::string line;
    line += "{\"url\":";
    // Nul::escaped keeps the part of the URL after a NUL byte, which the default would cut off.
    append_json_string(line, percent_encode_invalid_utf8(report.url), Nul::escaped);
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
    render_products_json(line, report.products, report.products_mode);
    if (report.preview) {
        line += ",\"preview\":";
        render_preview_json(line, *report.preview);
    }
    // Two levels of optional: with the outer one unset the member is left out, while a set outer
    // one around an empty inner one gives "product":null.
    if (report.product) {
        line += ",\"product\":";
        render_product_json(line, *report.product);
    }
    if (report.http) {
        line += ",\"http_status\":";
        line += report.http->status ? std::to_string(*report.http->status) : "null";
        line += ',';
        render_text_member(line, "final_url", percent_encode_invalid_utf8(report.http->final_url));
        line += ',';
        const auto& content_type = report.http->content_type;
        // The content type is encoded only when there is one, so a missing one stays null and does
        // not become an empty string.
        render_text_member(line, "content_type",
                           content_type ? std::optional{percent_encode_invalid_utf8(*content_type)} : std::nullopt);
        if (const auto& archived = report.http->archived) {
            render_warc_member(line, *archived);
        }
    }
    // This is the only raw newline in the line, as those inside texts are escaped, so a reader can
    // split the output at newlines.
    line += "}\n";
    return line;
}

std::string render_error_line(std::string_view url, const Failure& failure)
{
    std::string line;
    line += "{\"url\":";
    append_json_string(line, percent_encode_invalid_utf8(url), Nul::escaped);
    line += ",\"error\":";
    append_json_string(line, percent_encode_invalid_utf8(failure.reason));
    line += ",\"error_kind\":\"";
    // Written between quotes without escaping, so the names of the kinds must be plain text.
    line += name_of(failure.kind);
    line += '"';
    if (failure.archived) {
        render_warc_member(line, *failure.archived);
    }
    line += "}\n";
    return line;
}

// One write may take only part of the line: if 60 of 100 bytes go out, the loop sends the other
// 40. An interrupted call is repeated. On false, errno holds the reason and the start of the line
// may already be written. An empty line succeeds without a write.
bool write_report(int fd, std::string_view line) noexcept
{
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;  // nothing taken and no reason given
            }
            return false;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

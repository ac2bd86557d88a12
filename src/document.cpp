#include "document.h"

#include <algorithm>
#include <climits>
#include <utility>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "out_of_memory.h"
#include "page_memory.h"
#include "xml_arena.h"

namespace {

using HtmlParserContext = std::unique_ptr<htmlParserCtxt, Deleter<htmlFreeParserCtxt>>;

struct XmlFree {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

void ignore_library_message(void*, const char*, ...) {}

// libxml2 2.9 reports a text node that grows past its 10,000,000-byte limit as running out of
// memory, with a message of its own; the parser then stops and keeps the tree it has. That is a
// limit of the parser, not a failed allocation.
bool is_text_limit(const xmlError& error) noexcept
{
    const std::string_view message = error.message == nullptr ? std::string_view{} : error.message;
    return message.find("huge text node") != std::string_view::npos ||
           message.find("overflow prevented") != std::string_view::npos;
}

// A parsed tree and the names its parser read.
struct ParsedTree {
    XmlDoc tree;
    XmlDict names;
};

ParsedTree parse_tree(std::string_view page, PageCharset charset)
{
    if (page.empty() || page.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    // Encoding conversion failures reach the generic handler even with HTML_PARSE_NOERROR;
    // nothing a page holds may end up on standard error. The handler is the thread's own.
    xmlSetGenericErrorFunc(nullptr, ignore_library_message);
    HtmlParserContext context;
    {
        // The parser takes a copy of the page as large as the page: in batch mode one the system
        // refuses is the page's failure at once (the page has failed, and nothing is parsed).
        const XmlAllocationsMayFail setting_up;
        context.reset(htmlCreateMemoryParserCtxt(page.data(), static_cast<int>(page.size())));
    }
    if (!context) {
        if (!page_ran_out()) {
            exit_out_of_memory();
        }
        return {};
    }
    // Bytes are taken for UTF-8 until they prove otherwise or the page names its charset. An HTML
    // context starts without that assumption, and then the first byte above 0x7f before a late
    // <meta charset> makes the parser read the whole page as ISO-8859-1.
    context->charset = XML_CHAR_ENCODING_UTF8;
    // HTML_PARSE_RECOVER makes the parser read script and style text up to their own end tag, as
    // browsers do, instead of ending it at the first "</" and a letter inside.
    // No <meta charset> may switch the parser to an encoding (HTML_PARSE_IGNORE_ENC): the decoding
    // stage has read every label browsers know, and one they do not (UTF-7, UTF-32, EBCDIC) is no
    // declaration at all.
    int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER | HTML_PARSE_IGNORE_ENC;
    if (charset == PageCharset::utf8) {
        // Decoded text is UTF-8 for good: nor may the first four bytes be sniffed for another
        // encoding, which libxml2 does only while the context names none. Being valid, it never
        // meets the fall-back to ISO-8859-1.
        context->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
    htmlCtxtUseOptions(context.get(), options);
    {
        const ParseUnderBudget watched{context.get()};
        htmlParseDocument(context.get());
    }
    XmlDoc tree{context->myDoc};
    context->myDoc = nullptr;
    // The HTML parser looks every element and attribute name up in its dictionary, but leaves
    // the document without it; a reference keeps it past the context.
    XmlDict names;
    if (context->dict != nullptr && xmlDictReference(context->dict) == 0) {
        names.reset(context->dict);
    }
    // The allocator hooks end the process on a failed allocation, so this is the second line of
    // defence: a parse that ran out of memory is never taken for a page.
    if (context->errNo == XML_ERR_NO_MEMORY && !is_text_limit(context->lastError)) {
        exit_out_of_memory();
    }
    return {std::move(tree), std::move(names)};
}

// The names the page-wide scans look for.
constexpr std::pair<std::string_view, ElementName> scanned_names[] = {
    {"a", ElementName::a},       {"abbr", ElementName::abbr}, {"base", ElementName::base},
    {"h1", ElementName::h1},     {"img", ElementName::img},   {"link", ElementName::link},
    {"meta", ElementName::meta}, {"script", ElementName::script}, {"title", ElementName::title}};

// The element's name among those, as is_element compares names; its first letter rules out most
// of them before any is compared whole.
ElementName element_name_of(const xmlNode* element) noexcept
{
    if (element->name == nullptr) {
        return ElementName::other;
    }
    const char first = ascii_lower(static_cast<char>(element->name[0]));
    for (const auto& [name, named] : scanned_names) {
        if (name.front() == first && is_element(element, name)) {
            return named;
        }
    }
    return ElementName::other;
}

// Every element from the root on, in document order, and each one's name; what is not an element
// is passed over with everything below it.
void list_elements(xmlNode* root, std::vector<xmlNode*>& elements, std::vector<ElementName>& names)
{
    for (Walk walk = walk_from(root); walk.node != nullptr;) {
        xmlNode* const node = walk.node;
        const bool is_element_node = node->type == XML_ELEMENT_NODE;
        if (is_element_node) {
            node->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(elements.size()));
            elements.push_back(node);
            names.push_back(element_name_of(node));
        }
        advance(walk, !is_element_node);
    }
}

}  // namespace

// The arena, the first member, is in place before the parse starts.
Document::Document(std::string_view page, PageCharset charset)
{
    ParsedTree parsed = parse_tree(page, charset);
    tree = std::move(parsed.tree);
    names = std::move(parsed.names);
    list_elements(root(), elements, element_names);
}

Document parse_page(std::string_view page, PageCharset charset)
{
    return Document{page, charset};
}

Document::~Document()
{
    if (arena.releases_everything()) {
        // Their every piece goes with the arena's, in one step.
        (void)tree.release();
        (void)names.release();
    }
}

bool may_have_name(const Document& document, std::string_view name)
{
    if (!document.names) {
        return document.tree != nullptr;
    }
    return xmlDictExists(document.names.get(), reinterpret_cast<const xmlChar*>(name.data()),
                         static_cast<int>(name.size())) != nullptr;
}

xmlNode* Document::root() const noexcept
{
    return tree ? xmlDocGetRootElement(tree.get()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading elements and texts

std::optional<std::string_view> attribute(const xmlNode* element, std::string_view name) noexcept
{
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (is_named(attr, name)) {
            return value_of(attr);
        }
    }
    return std::nullopt;
}

bool attr_contains(std::optional<std::string_view> value, std::string_view pattern) noexcept
{
    return value.has_value() && icontains(*value, pattern);
}

std::optional<std::string> get_node_content(const xmlNode* node)
{
    const XmlString content{xmlNodeGetContent(node)};
    if (!content) {
        return std::nullopt;
    }
    return std::string{text_of(content.get())};
}

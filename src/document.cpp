#include "document.h"

#include <algorithm>
#include <climits>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "out_of_memory.h"
#include "page_memory.h"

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

XmlDoc parse_tree(std::string_view page, const char* encoding)
{
    if (page.empty() || page.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    // Encoding conversion failures reach the generic handler even with HTML_PARSE_NOERROR;
    // nothing a page holds may end up on standard error. The handler is the thread's own.
    xmlSetGenericErrorFunc(nullptr, ignore_library_message);
    const HtmlParserContext context{htmlCreateMemoryParserCtxt(page.data(), static_cast<int>(page.size()))};
    if (!context) {
        exit_out_of_memory();
    }
    // Bytes are taken for UTF-8 until they prove otherwise or the page names its charset. An HTML
    // context starts without that assumption, and then the first byte above 0x7f before a late
    // <meta charset> makes the parser read the whole page as ISO-8859-1.
    context->charset = XML_CHAR_ENCODING_UTF8;
    // HTML_PARSE_RECOVER makes the parser read script and style text up to their own end tag, as
    // browsers do, instead of ending it at the first "</" and a letter inside.
    htmlCtxtUseOptions(context.get(), HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
    // The charset given from outside, when libxml2 knows it, is the page's, as libxml2's own
    // readers take it: its name recorded on the input, so that a <meta charset> cannot switch it.
    if (encoding != nullptr) {
        if (xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(encoding);
            handler != nullptr && xmlSwitchToEncoding(context.get(), handler) == 0) {
            xmlParserInput* input = context->input;
            xmlFree(const_cast<xmlChar*>(input->encoding));
            input->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(encoding));
        }
    }
    {
        const ParseUnderBudget watched{context.get()};
        htmlParseDocument(context.get());
    }
    XmlDoc tree{context->myDoc};
    context->myDoc = nullptr;
    // The allocator hooks end the process on a failed allocation, so this is the second line of
    // defence: a parse that ran out of memory is never taken for a page.
    if (context->errNo == XML_ERR_NO_MEMORY && !is_text_limit(context->lastError)) {
        exit_out_of_memory();
    }
    return tree;
}

// Every element from the root on, in document order; what is not an element is passed over with
// everything below it.
std::vector<xmlNode*> list_elements(xmlNode* root)
{
    std::vector<xmlNode*> elements;
    for (Walk walk = walk_from(root); walk.node != nullptr;) {
        xmlNode* const node = walk.node;
        const bool is_element_node = node->type == XML_ELEMENT_NODE;
        if (is_element_node) {
            node->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(elements.size()));
            elements.push_back(node);
        }
        advance(walk, !is_element_node);
    }
    return elements;
}

}  // namespace

// The members are initialised in order, so the arena is in place before the parse starts.
Document::Document(std::string_view page, const char* encoding)
    : tree{parse_tree(page, encoding)}, elements{list_elements(root())}
{
}

Document parse_page(std::string_view page, const char* encoding)
{
    return Document{page, encoding};
}

Document::~Document()
{
    if (arena.releases_everything()) {
        (void)tree.release();  // its every piece goes with the arena's, in one step
    }
}

xmlNode* Document::root() const noexcept
{
    return tree ? xmlDocGetRootElement(tree.get()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading elements and texts

std::string_view text_of(const xmlChar* text) noexcept
{
    return text == nullptr ? std::string_view{} : std::string_view{reinterpret_cast<const char*>(text)};
}

// The test below compares a libxml2 name with a wanted one byte by byte, so that no name of the
// page is measured first: it runs for every attribute of many elements.
namespace {

bool has_name(const xmlChar* own, std::string_view name) noexcept
{
    for (const char c : name) {
        if (*own != static_cast<xmlChar>(c)) {  // also where `own` ends first
            return false;
        }
        ++own;
    }
    return *own == '\0';
}

}  // namespace

// The HTML parser stores every value as one text node and keeps only the first of two
// attributes with the same name, so this is exactly what xmlGetProp would copy out.
std::optional<std::string_view> attribute(const xmlNode* element, std::string_view name) noexcept
{
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns == nullptr && attr->name != nullptr && has_name(attr->name, name)) {
            return value_of(attr);
        }
    }
    return std::nullopt;
}

std::string_view value_of(const xmlAttr* attr) noexcept
{
    return attr->children == nullptr ? std::string_view{} : text_of(attr->children->content);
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

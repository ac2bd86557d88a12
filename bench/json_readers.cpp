// json_readers ROUNDS PAGE...: reads the application/ld+json scripts of every PAGE (an HTML file)
// with each JSON reader ROUNDS times, and then two made-up scripts of the largest size a page's
// script may have (max_jsonld_bytes): an array of empty objects, the shape that costs a reader
// most per byte, and an ItemList of products as a shop's listing writes it. The readers:
//   nlohmann     nlohmann_json's parse, comments allowed, the values kept until all are read
//   read_json    kestrum's reader (json_reader.h) on the same texts
//   parse_jsonld kestrum's JSON-LD reading (wrappers, mending), what a page's extraction runs
//   simdjson     simdjson's DOM parser, one per script (built only where the library is found);
//                it takes no comments, so a script with them counts as failed
// Prints one line per reader and input:
//   INPUT <tab> READER <tab> scripts read <tab> median ms <tab> peak bytes <tab> peak / script bytes
// where the peak is the most the reader's allocations held at once, counted by kestrum's page
// budget (its replaced operator new and delete, plain and nothrow alike), the values included.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#ifdef KESTRUM_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "document.h"
#include "json_reader.h"
#include "jsonld.h"
#include "page_memory.h"
#include "text.h"

namespace {

struct Input {
    std::string name;
    std::vector<std::string> scripts;
    std::size_t bytes = 0;
};

Input page_scripts(const std::string& path)
{
    std::ifstream file{path, std::ios::binary};
    const std::string page{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    Input input{path.substr(path.find_last_of('/') + 1), {}, 0};
    const Document document = parse_page(page);
    for (const xmlNode* element : document.elements) {
        if (is_element(element, "script") &&
            iequals(trim(attribute(element, "type").value_or(""), ascii_white_space), "application/ld+json")) {
            if (auto text = get_node_content(element)) {
                input.bytes += text->size();
                input.scripts.push_back(std::move(*text));
            }
        }
    }
    return input;
}

Input made_up(std::string name, const std::string& opening, const std::function<std::string(int)>& element,
              const std::string& closing)
{
    std::string text = opening;
    for (int i = 0; text.size() + closing.size() < max_jsonld_bytes - 200; ++i) {
        text += (i > 0 ? "," : "") + element(i);
    }
    text += closing;
    return {std::move(name), {text}, text.size()};
}

struct Reader {
    const char* name;
    // Reads every script, keeping what it read until all are read; gives how many it read.
    std::function<std::size_t(const std::vector<std::string>&)> read;
};

std::vector<Reader> readers()
{
    std::vector<Reader> all{
        {"nlohmann",
         [](const std::vector<std::string>& scripts) {
             std::vector<nlohmann::json> values;
             std::size_t read = 0;
             for (const std::string& script : scripts) {
                 values.push_back(nlohmann::json::parse(script, nullptr, false, true));
                 read += values.back().is_discarded() ? 0U : 1U;
             }
             return read;
         }},
        {"read_json",
         [](const std::vector<std::string>& scripts) {
             std::vector<JsonTree> values;
             for (const std::string& script : scripts) {
                 if (auto tree = read_json(script)) {
                     values.push_back(std::move(*tree));
                 }
             }
             return values.size();
         }},
        {"parse_jsonld",
         [](const std::vector<std::string>& scripts) {
             std::vector<std::vector<JsonTree>> values;
             std::size_t read = 0;
             for (const std::string& script : scripts) {
                 values.push_back(parse_jsonld(script));
                 read += values.back().empty() ? 0U : 1U;
             }
             return read;
         }},
    };
#ifdef KESTRUM_BENCH_SIMDJSON
    all.push_back({"simdjson", [](const std::vector<std::string>& scripts) {
                       std::vector<simdjson::dom::parser> parsers(scripts.size());
                       std::size_t read = 0;
                       for (std::size_t i = 0; i < scripts.size(); ++i) {
                           simdjson::dom::element root;
                           read += parsers[i].parse(simdjson::padded_string{scripts[i]}).get(root) == simdjson::SUCCESS;
                       }
                       return read;
                   }});
#endif
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 0;
    if (rounds < 1) {
        std::fputs("Usage: json_readers ROUNDS PAGE...\n", stderr);
        return 2;
    }
    std::vector<Input> inputs;
    for (int arg = 2; arg < argc; ++arg) {
        inputs.push_back(page_scripts(argv[arg]));
    }
    inputs.push_back(made_up("array-of-empty-objects", "[", [](int) { return std::string{"{}"}; }, "]"));
    inputs.push_back(made_up(
        "item-list", R"({"@context":"https://schema.org","@type":"ItemList","itemListElement":[)",
        [](int i) {
            const std::string n = std::to_string(i);
            return R"({"@type":"ListItem","position":)" + n + R"(,"item":{"@type":"Product","name":"Product )" + n +
                   R"(","url":"https://shop.example/p/)" + n + R"(","offers":{"@type":"Offer","price":")" + n +
                   R"(.95","priceCurrency":"EUR","availability":"https://schema.org/InStock"}}})";
        },
        "]}"));

    for (const Input& input : inputs) {
        if (input.scripts.empty()) {
            continue;
        }
        for (const Reader& reader : readers()) {
            std::vector<double> times;
            std::size_t read = 0;
            std::size_t peak = 0;
            for (int round = 0; round < rounds; ++round) {
                const PageMemoryBudget counted{SIZE_MAX};
                const auto start = std::chrono::steady_clock::now();
                read = reader.read(input.scripts);
                const auto took = std::chrono::steady_clock::now() - start;
                times.push_back(std::chrono::duration<double, std::milli>(took).count());
                peak = counted.peak();
            }
            std::sort(times.begin(), times.end());
            std::printf("%s\t%s\t%zu/%zu\t%.3f\t%zu\t%.1f\n", input.name.c_str(), reader.name, read, input.scripts.size(),
                        times[times.size() / 2], peak, static_cast<double>(peak) / static_cast<double>(input.bytes));
        }
    }
    return 0;
}

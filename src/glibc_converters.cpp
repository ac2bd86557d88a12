#include "glibc_converters.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "out_of_memory.h"

namespace {

// Where a byte reads differently in glibc's table and in the browsers': a byte glibc leaves
// undefined or maps elsewhere, and the code point browsers give it.
struct ByteCorrection {
    Encoding encoding;
    unsigned char byte;
    char32_t code_point;
};

constexpr ByteCorrection byte_corrections[] = {
    {Encoding::windows_1255, 0xCA, U'\u05BA'},    // a Hebrew point Windows added later
    {Encoding::koi8_u, 0xAE, U'\u045E'},          // KOI8-RU's Belarusian short u, where glibc's
    {Encoding::koi8_u, 0xBE, U'\u040E'},          // KOI8-U has box drawing
    {Encoding::macintosh, 0xC6, U'\u2206'},       // INCREMENT, not the Greek capital delta
    {Encoding::macintosh, 0xF0, U'\uF8FF'},       // the Apple logo, in Apple's private use slot
    {Encoding::x_mac_cyrillic, 0xFF, U'\u20AC'},  // the euro sign of Mac OS 8.5 and later
    {Encoding::gbk, 0x80, U'\u20AC'},             // the euro sign of Windows' code page 936
    {Encoding::gb18030, 0x80, U'\u20AC'},
    {Encoding::shift_jis, 0x80, U'\u0080'},       // a byte of its own in code page 932
};

Converter open_iconv(const char* name)
{
    const iconv_t converter = iconv_open("UTF-8", name);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        if (errno == ENOMEM) {
            exit_out_of_memory();
        }
        return nullptr;
    }
    return Converter{converter};
}

// glibc loads the module of a conversion when a converter first needs it, and unloads it a while
// after the last converter that uses it is closed: a dlopen and a dlclose each time, inside the
// dynamic loader, whose locks ThreadSanitizer cannot see. So the first converter of each kind is
// opened under one lock and held to the end of the run (after the workers are gone), keeping its
// module loaded; the converters a page opens then only take a reference to it. False when glibc
// has no such conversion.
bool conversion_available(const char* name)
{
    struct HeldConverter {
        const char* name;
        Converter converter;
    };
    static std::mutex lock;
    static std::vector<HeldConverter> held;
    const std::lock_guard guard{lock};
    for (const HeldConverter& converter : held) {
        if (std::strcmp(converter.name, name) == 0) {
            return converter.converter != nullptr;
        }
    }
    held.push_back({name, open_iconv(name)});
    return held.back().converter != nullptr;
}

}  // namespace

Converter open_converter(const char* name)
{
    return conversion_available(name) ? open_iconv(name) : nullptr;
}

std::optional<char32_t> byte_correction(Encoding encoding, unsigned char byte) noexcept
{
    for (const ByteCorrection& correction : byte_corrections) {
        if (correction.encoding == encoding && correction.byte == byte) {
            return correction.code_point;
        }
    }
    return std::nullopt;
}

std::optional<Utf8Char> read_alone(iconv_t converter, std::string_view bytes)
{
    char* in_at = const_cast<char*>(bytes.data());  // iconv's interface; it only reads the input
    std::size_t in_left = bytes.size();
    char out[8];
    char* out_at = out;
    std::size_t out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    constexpr auto failed = static_cast<std::size_t>(-1);
    const bool converted = iconv(converter, &in_at, &in_left, &out_at, &out_left) != failed &&
                           iconv(converter, nullptr, nullptr, &out_at, &out_left) != failed;
    const auto size = static_cast<std::size_t>(out_at - out);
    Utf8Char character{};
    if (!converted || size == 0 || size > character.bytes.size()) {
        return std::nullopt;
    }
    std::copy(out, out_at, character.bytes.begin());
    character.size = static_cast<std::uint8_t>(size);
    return character;
}

#include "text.h"

#include "ascii.h"

std::string collapsed(std::string_view text, std::size_t limit)
{
    TextBuilder builder{{}, limit};
    builder.add(text);
    return std::string{trim(builder.text)};
}

bool has_token(std::string_view list, std::string_view token)
{
    return any_token(list, [token](std::string_view t) { return iequals(t, token); });
}

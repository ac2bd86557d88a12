#include "bot_wall.h"

#include <algorithm>
#include <array>

#include "ascii.h"
#include "text.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view challenge = "challenge";
constexpr std::string_view captcha = "captcha";
constexpr std::string_view access_denied = "access_denied";

// The titles walls are served with, as the services write them. Most are matched whole, since
// an article may begin with the same words; a prefix only where the wall adds the site's name.
struct WallTitle {
    std::string_view title;
    std::string_view kind;
    bool prefix;
};
constexpr WallTitle wall_titles[] = {
    {"Just a moment...", challenge, false},
    {"Just a moment\xE2\x80\xA6", challenge, false},
    {"Attention Required! | Cloudflare", challenge, false},
    {"Please Wait... | Cloudflare", challenge, false},
    {"Checking your browser", challenge, true},
    {"DDoS-Guard", challenge, false},
    {"One moment, please...", challenge, false},
    {"Robot Check", captcha, false},
    {"Are you a robot?", captcha, false},
    {"Human Verification", captcha, false},
    {"Pardon Our Interruption", captcha, false},
    {"Verify you are human", captcha, true},
    {"Access Denied", access_denied, false},
    {"Access denied | ", access_denied, true},
    {"403 Forbidden", access_denied, false},
    {"Forbidden", access_denied, false},
    {"You have been blocked", access_denied, false},
    {"Request Rejected", access_denied, false},
};

// The markup of a challenge or a captcha: ids and classes of its elements, and the challenge
// script's path. Looked for only on a page as small as a wall: a shop's or a forum's own pages
// carry captchas in their sign-up and comment forms.
struct WallMark {
    std::string_view part;
    std::string_view kind;
};
constexpr WallMark wall_marks[] = {
    {"cf-challenge", challenge},          {"challenge-form", challenge}, {"cf-browser-verification", challenge},
    {"/cdn-cgi/challenge-platform/", challenge}, {"g-recaptcha", captcha},       {"h-captcha", captcha},
    {"px-captcha", captcha},              {"captcha", captcha}};
constexpr std::size_t max_wall_elements = 300;
constexpr std::size_t title_limit = 256;

std::optional<std::string_view> titled_wall(std::string_view title)
{
    for (const WallTitle& wall : wall_titles) {
        if (wall.prefix ? istarts_with(title, wall.title) : iequals(title, wall.title)) {
            return wall.kind;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> marked_wall(const Document& document)
{
    if (document.elements.size() > max_wall_elements) {
        return std::nullopt;
    }
    for (const xmlNode* element : document.elements) {
        for (const std::string_view name : {"id"sv, "class"sv, "src"sv, "action"sv}) {
            const std::string_view value = attribute(element, name).value_or("");
            if (value.empty()) {
                continue;
            }
            for (const WallMark& mark : wall_marks) {
                if (icontains(value, mark.part)) {
                    return mark.kind;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> bot_wall(const Document& document, const PageMetadata& metadata)
{
    if (metadata.title != nullptr) {
        if (const auto text = get_node_content(metadata.title)) {
            if (const auto kind = titled_wall(collapse_space(*text, title_limit))) {
                return std::string{*kind};
            }
        }
    }
    if (const auto kind = marked_wall(document)) {
        return std::string{*kind};
    }
    return std::nullopt;
}

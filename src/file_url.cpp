#include "file_url.h"

#include <string>
#include <string_view>

#include <sys/stat.h>

#include "ascii.h"
#include "fetch.h"
#include "transfer_url.h"

namespace {

// The bytes a URL's path stands for, decoded as libcurl decodes a file URL's path: each %XX of
// two hexadecimal digits is that byte, any other % stays as it is; std::nullopt for a %00, which
// libcurl refuses.
std::optional<std::string> percent_decoded(std::string_view path)
{
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const int high = path[i] == '%' && i + 2 < path.size() ? hex_digit_value(path[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(path[i + 2]) : -1;
        if (low < 0) {
            decoded += path[i];
            continue;
        }
        if (high == 0 && low == 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// What a file that is not a regular one is, for the reason that refuses it.
std::string_view kind_of_file(mode_t mode) noexcept
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a file of a known kind";
}

}  // namespace

std::optional<Failure> refused_file_url(CURLU* parsed, const FetchLimits& limits)
{
    if (limits.public_only) {
        return Failure{ErrorKind::scheme, "kestrum reads no file URLs with --public-only"};
    }
    if (!limits.allow_file) {
        return Failure{ErrorKind::scheme, "kestrum reads the file URLs of a list only with --allow-file"};
    }
    const auto raw_path = url_part(parsed, CURLUPART_PATH);
    if (!raw_path) {
        return std::nullopt;
    }
    const auto path = percent_decoded(*raw_path);
    struct stat status {};
    if (!path || ::stat(path->c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return Failure{ErrorKind::not_a_file, "not a regular file: " + std::string{kind_of_file(status.st_mode)}};
}

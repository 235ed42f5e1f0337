#include "platform/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace lumora::platform {
namespace {

// Converts with iconv; an input sequence it cannot take is skipped by `skip` bytes
// and `replacement` is written in its place.
std::string convert(const char* to, const char* from, std::string_view input, std::string_view replacement,
                    bool* exact)
{
    if (exact)
        *exact = true;
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(input);
    std::string out;
    out.reserve(input.size() * 3 / 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[8192];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): replace one character.
        if (exact)
            *exact = false;
        out += replacement;
        std::size_t skip = 1;
        if (std::string_view(from) == "UTF-8") {
            const auto lead = static_cast<unsigned char>(*in);
            skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (skip > inLeft)
                skip = inLeft;
        }
        in += skip;
        inLeft -= skip;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return out;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk, bool* exact)
{
    return convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD", exact);
}

std::string utf8ToGbk(std::string_view utf8, bool* exact) { return convert("GBK", "UTF-8", utf8, "?", exact); }

}  // namespace lumora::platform

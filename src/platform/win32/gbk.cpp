#include "platform/gbk.h"

#include <windows.h>

#include <optional>

#include "platform/win32/wide.h"

namespace lumora::platform {
namespace {

constexpr UINT kGbk = 936;

// UTF-16 of a whole GBK text, or nothing when some byte does not decode.
std::optional<std::wstring> decodeExactly(std::string_view gbk)
{
    if (gbk.empty())
        return std::wstring();
    const int size =
        ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), wide.data(), size);
    return wide;
}

} // namespace

std::string gbkToUtf8(std::string_view gbk, bool* exact)
{
    if (exact)
        *exact = true;
    // Code page 936 also gives the single bytes 0x80 (the euro sign) and 0xFF a
    // meaning; GBK, as the Linux build reads it, does not.
    if (gbk.find_first_of("\x80\xFF") == std::string_view::npos)
        if (auto wide = decodeExactly(gbk))
            return win32::narrow(*wide);

    // Character by character: a byte that opens no character becomes U+FFFD and the
    // next one is tried as the start of a character.
    std::wstring wide;
    for (std::size_t i = 0; i < gbk.size();) {
        const auto byte = static_cast<unsigned char>(gbk[i]);
        if (byte < 0x80) {
            wide += static_cast<wchar_t>(byte);
            ++i;
            continue;
        }
        const bool lead = isGbkLeadByte(byte) && i + 1 < gbk.size();
        if (auto one = lead ? decodeExactly(gbk.substr(i, 2)) : std::nullopt; one && one->size() == 1) {
            wide += *one;
            i += 2;
        } else {
            wide += L'\xFFFD';
            if (exact)
                *exact = false;
            ++i;
        }
    }
    return win32::narrow(wide);
}

std::string utf8ToGbk(std::string_view utf8, bool* exact)
{
    const std::wstring wide = win32::widen(utf8); // malformed UTF-8 becomes U+FFFD, which GBK lacks
    std::string out;
    out.reserve(wide.size() * 2);
    bool allFit = true;
    // One code point at a time, so that a character outside the BMP gives a single "?".
    for (std::size_t i = 0; i < wide.size();) {
        std::size_t length = 1;
        if (IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]))
            length = 2;
        if (wide[i] < 0x80) {
            out += static_cast<char>(wide[i]);
            ++i;
            continue;
        }
        char buffer[8];
        BOOL usedDefault = FALSE;
        const int size = ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data() + i, static_cast<int>(length),
                                               buffer, sizeof buffer, "?", &usedDefault);
        const bool single = size == 1 && static_cast<unsigned char>(buffer[0]) >= 0x80; // 0x80, not GBK
        if (size <= 0 || usedDefault || single) {
            out += '?';
            allFit = false;
        } else {
            out.append(buffer, static_cast<std::size_t>(size));
        }
        i += length;
    }
    if (exact)
        *exact = allFit;
    return out;
}

} // namespace lumora::platform

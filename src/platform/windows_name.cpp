#include "platform/windows_name.h"

#include <algorithm>
#include <array>
#include <string>

namespace lumora::platform {
namespace {

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Windows reads the part before the first dot, trailing spaces dropped, as the
// device name: "con", "Con .txt" and "lpt1.log" all name devices, and so do the
// ports numbered 0 and those written with a superscript digit ("COM¹").
bool isDeviceName(std::string_view name)
{
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string folded;
    for (char c : base)
        folded += lower(c);
    static constexpr std::array<std::string_view, 6> kDevices{"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (std::find(kDevices.begin(), kDevices.end(), folded) != kDevices.end())
        return true;
    if (!folded.starts_with("com") && !folded.starts_with("lpt"))
        return false;
    const std::string_view number = std::string_view(folded).substr(3);
    // Superscript one, two and three in UTF-8.
    static constexpr std::array<std::string_view, 3> kSuperscripts{"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
           std::find(kSuperscripts.begin(), kSuperscripts.end(), number) != kSuperscripts.end();
}

} // namespace

bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.back() == '.' || name.back() == ' ')
        return false;
    const bool oddCharacter = std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos;
    });
    return !oddCharacter && !isDeviceName(name);
}

} // namespace lumora::platform

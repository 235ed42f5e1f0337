/*
 * Builds file-name messages: each name on its own line, only the first kNamesShown of them, then
 * one line counting the rest.
 */
#include "vault/named_list.h"

#include <algorithm>

namespace lumora::vault {

std::string nameLines(const std::vector<std::string>& names)
{
    std::string text;
    const std::size_t shown = std::min(names.size(), kNamesShown);
    for (std::size_t i = 0; i < shown; ++i)
        text += "\n" + names[i];
    // With 25 names: 20 lines, then "……等另外 5 个".
    if (names.size() > shown)
        text += "\n……等另外 " + std::to_string(names.size() - shown) + " 个";
    return text;
}

std::string namedList(const std::string& heading, const std::vector<std::string>& names)
{
    return heading + nameLines(names);
}

} // namespace lumora::vault

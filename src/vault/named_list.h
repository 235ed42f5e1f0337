#pragma once

#include <string>
#include <vector>

// Messages that name files: a long list would fill the screen and push the
// question below it out of sight, so each shows the first names and a count of
// the rest.
namespace lumora::vault {

// How many names a message shows before it counts the others.
inline constexpr std::size_t kNamesShown = 20;

// The names, one per line, each line starting with a line break; past
// kNamesShown, one last line counts the names left out.
std::string nameLines(const std::vector<std::string>& names);

// `heading` followed by the names as above.
std::string namedList(const std::string& heading, const std::vector<std::string>& names);

} // namespace lumora::vault

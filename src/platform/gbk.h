#pragma once

#include <string>
#include <string_view>

// The client's files and the program's own text files are in code page 936 (GBK);
// the program holds text as UTF-8.
namespace lumora::platform {

// Bytes that are not valid GBK become U+FFFD; `exact` (when given) tells whether
// every byte decoded.
std::string gbkToUtf8(std::string_view gbk, bool* exact = nullptr);

// Characters that GBK cannot hold become "?"; `exact` tells whether all of them fit.
std::string utf8ToGbk(std::string_view utf8, bool* exact = nullptr);

// True when the byte opens a two-byte GBK character.
constexpr bool isGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

}  // namespace lumora::platform

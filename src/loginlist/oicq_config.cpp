#include "loginlist/oicq_config.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "platform/gbk.h"
#include "platform/win_path.h"

namespace fs = std::filesystem;

namespace lumora::loginlist {
namespace {

constexpr char kConfigName[] = "oicq2000.cfg";

bool isDigitCharacter(unsigned char c)
{
    return c >= 48 && c <= 58;
}

std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

std::string_view firstLine(std::string_view bytes)
{
    const auto end = bytes.find('\r');
    return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

std::optional<std::string> laidOutLine(std::string_view bytes)
{
    constexpr std::size_t kHeader = 12;
    const auto zeros = [&](std::size_t from, std::size_t count) {
        return bytes.substr(from, count).find_first_not_of('\0') == std::string_view::npos;
    };
    if (bytes.size() < kHeader + 2 || !zeros(0, 8) || !zeros(9, 3))
        return std::nullopt;
    std::string line(bytes.substr(0, kHeader));
    line[8] = '\0';
    const std::size_t count = static_cast<unsigned char>(bytes[8]);
    std::size_t at = kHeader;
    for (std::size_t record = 0; record < count; ++record) {
        if (bytes.size() - at < 4 || !zeros(at + 1, 3))
            return std::nullopt;
        const std::size_t length = static_cast<unsigned char>(bytes[at]);
        const auto digits = bytes.substr(at + 4, length);
        if (digits.size() != length || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return isDigitCharacter(static_cast<unsigned char>(c));
            }))
            return std::nullopt;
        line += nulstr(4);
        line += digits;
        at += 4 + length;
    }
    if (bytes.substr(at, 2) != "\r\n")
        return std::nullopt;
    return line;
}

std::string numberLine(std::string_view bytes)
{
    if (auto line = laidOutLine(bytes))
        return std::move(*line);
    return std::string(firstLine(bytes));
}

// The line is read character by character as the code page sees it: a GBK lead
// byte and the byte after it are one character, never a digit.
std::optional<std::vector<std::string>> numberSlots(std::string_view line)
{
    std::vector<std::string> slots(1);
    std::size_t position = 0;
    for (std::size_t i = 0; i < line.size(); ++position) {
        const auto c = static_cast<unsigned char>(line[i]);
        const std::size_t width = platform::isGbkLeadByte(c) && i + 1 < line.size() ? 2 : 1;
        i += width;
        if (position < 2)
            continue;
        if (width == 1 && isDigitCharacter(c)) {
            slots.back() += static_cast<char>(c);
        } else {
            if (slots.size() == kMaxSlots)
                return std::nullopt;
            slots.emplace_back();
        }
    }
    return slots;
}

std::string nulstr(int n)
{
    return n < 1 ? std::string() : std::string(static_cast<std::size_t>(n), '\0');
}

std::optional<std::string> savedat(const std::vector<std::string>& entries)
{
    // Empty slots are what the reader makes of the separators between numbers, not
    // numbers. Written back as empty records, each would come back as four more
    // empty slots at the next reading: after two removals the list no longer fits
    // its 101 slots, and the login wizard would offer rows of blank numbers.
    std::vector<std::string_view> numbers;
    for (const auto& entry : entries)
        if (!entry.empty())
            numbers.push_back(entry);
    if (numbers.size() > 255)
        return std::nullopt;
    std::string content = nulstr(8);
    content += static_cast<char>(numbers.size());
    content += nulstr(3);
    for (const auto entry : numbers) {
        const std::size_t length = characterCount(entry);
        bool exact = false;
        const std::string bytes = platform::utf8ToGbk(entry, &exact);
        if (length > kMaxEntryLength || !exact)
            return std::nullopt;
        content += static_cast<char>(length);
        content += nulstr(3);
        content += bytes;
    }
    content += "\r\n";
    return content;
}

std::optional<std::string> getpath(std::string_view path)
{
    // A backslash is one byte in UTF-8 and never part of a longer character, so
    // leaving out the last byte leaves out the last character as far as
    // backslashes go.
    if (path.size() < 2)
        return std::nullopt;
    const auto slash = path.substr(0, path.size() - 1).rfind('\\');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return std::string(path.substr(0, slash));
}

std::optional<std::string> installationFolderOf(std::string_view foundFolder)
{
    std::size_t cut = foundFolder.size();
    for (int characters = 0; characters < 5; ++characters) {
        if (cut == 0)
            return std::nullopt;
        // Step back over continuation bytes to the start of the character.
        do
            --cut;
        while (cut > 0 && (static_cast<unsigned char>(foundFolder[cut]) & 0xC0) == 0x80);
    }
    return std::string(foundFolder.substr(0, cut));
}

std::string configFileOf(const std::string& oicqpath)
{
    return oicqpath + "\\dat\\" + kConfigName;
}

Reading readNumberList(const std::string& folder)
{
    Reading reading;
    const std::string file = platform::joinWindowsPath(folder, kConfigName);
    const auto host = platform::hostPath(file);
    if (!host)
        return reading;
    const auto bytes = platform::readFile(*host);
    if (!bytes || bytes->empty())
        return reading;
    reading.fileRead = true;
    reading.line = numberLine(*bytes);
    reading.slots = numberSlots(reading.line);
    return reading;
}

bool writeNumberList(const std::string& oicqpath, const std::vector<std::string>& entries)
{
    const auto content = savedat(entries);
    if (!content)
        return false;
    const auto host = platform::hostPath(configFileOf(oicqpath));
    if (!host)
        return false;
    // Never replace a folder that happens to carry the file's name.
    std::error_code ec;
    const auto status = fs::symlink_status(*host, ec);
    if (fs::exists(status) && !fs::is_regular_file(fs::status(*host, ec)))
        return false;
    return platform::replaceFile(*host, *content);
}

bool deleteNumberList(const std::string& oicqpath)
{
    const auto host = platform::hostPath(configFileOf(oicqpath));
    if (!host)
        return false;
    std::error_code ec;
    const auto status = fs::symlink_status(*host, ec);
    // A folder on the way that is missing or no folder at all holds no file either.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return false;
    if (ec || !fs::exists(status))
        return true;
    if (fs::is_directory(status))
        return false;
    return fs::remove(*host, ec) && !ec;
}

} // namespace lumora::loginlist

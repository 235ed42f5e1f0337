#include "vault/address_store.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/gbk.h"
#include "platform/private_files.h"

namespace lumora::vault {

namespace {

// The lines after the first of "ftp.txt", each there only when not the default.
constexpr std::string_view kConnectionsKey = "connections=";
constexpr std::string_view kEncryptLine = "encrypt=1";

// Splits UTF-8 into characters. A byte that opens no valid sequence counts as a
// character of its own, so that nothing is lost and nothing loops.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > text.size())
            length = 1;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The GBK code of one character: the byte of a single-byte character, lead * 256 +
// trail of a two-byte one. Empty when GBK has no such character.
std::optional<unsigned> gbkCode(std::string_view character)
{
    bool exact = false;
    const std::string bytes = platform::utf8ToGbk(character, &exact);
    if (!exact)
        return std::nullopt;
    if (bytes.size() == 1)
        return static_cast<unsigned char>(bytes[0]);
    if (bytes.size() == 2)
        return static_cast<unsigned char>(bytes[0]) * 256u + static_cast<unsigned char>(bytes[1]);
    return std::nullopt;
}

// The printable character with a GBK code, as UTF-8: ASCII from space to 0x7F, or a
// two-byte character that GBK maps both ways. Empty for anything else.
std::optional<std::string> fromGbkCode(long code)
{
    if (code >= 0x20 && code <= 0x7F)
        return std::string(1, static_cast<char>(code));
    if (code < 0x8140 || code > 0xFEFE)
        return std::nullopt;
    const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    bool exact = false;
    std::string character = platform::gbkToUtf8(std::string_view(bytes, 2), &exact);
    if (!exact || characters(character).size() != 1 || gbkCode(character) != static_cast<unsigned>(code))
        return std::nullopt;
    return character;
}

// Characters 1..30, 31..60 or 61..90 of a line, trailing spaces removed. A line
// that ends before the field gives an empty field.
std::string field(const std::vector<std::string_view>& line, std::size_t index)
{
    std::string text;
    for (std::size_t i = index * kFieldWidth; i < line.size() && i < (index + 1) * kFieldWidth; ++i)
        text += line[i];
    const auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string padded(const std::string& text)
{
    const std::size_t length = characters(text).size();
    return length >= kFieldWidth ? text : text + std::string(kFieldWidth - length, ' ');
}

bool inCodePage(std::string_view text)
{
    bool exact = false;
    platform::utf8ToGbk(text, &exact);
    return exact;
}

} // namespace

const FtpProvider& defaultProvider()
{
    static const FtpProvider provider{"ftp.x.test", "lumora", "vault07", ".x.test"};
    return provider;
}

const std::vector<std::string>& freeSpaceSites()
{
    static const std::vector<std::string> sites{"www.freehome.example", "home.pages.test", "space.example.net",
                                                "www.mysite.example.org"};
    return sites;
}

std::optional<std::string> codepass(std::string_view plain)
{
    std::string scrambled;
    long position = 0;
    for (std::string_view character : characters(plain)) {
        ++position;
        const auto code = gbkCode(character);
        if (!code || *code < 0x20)
            return std::nullopt;
        // An ASCII character stays ASCII: pushed past 0x7F it would turn into half a
        // two-byte character in the file.
        if (*code < 0x80 && *code + position > 0x7F)
            return std::nullopt;
        const auto shifted = fromGbkCode(static_cast<long>(*code) + position);
        if (!shifted)
            return std::nullopt;
        scrambled += *shifted;
    }
    return scrambled;
}

std::string decodepass(std::string_view scrambled)
{
    std::string plain;
    long position = 0;
    for (std::string_view character : characters(scrambled)) {
        ++position;
        const auto code = gbkCode(character);
        if (!code) {
            plain += kReplacement;
            continue;
        }
        const long original = static_cast<long>(*code) - position;
        // Single-byte codes only ever come from single-byte characters.
        const bool crossed = *code < 0x80 ? original >= 0x80 : original < 0x8140;
        const auto unscrambled = crossed ? std::nullopt : fromGbkCode(original);
        plain += unscrambled ? *unscrambled : std::string(kReplacement);
    }
    return plain;
}

bool hasControlCharacter(std::string_view text)
{
    for (std::string_view character : characters(text)) {
        const auto lead = static_cast<unsigned char>(character[0]);
        if (lead < 0x20 || lead == 0x7F)
            return true;
        // U+0080..U+009F, the C1 controls: C2 80..C2 9F in UTF-8.
        if (character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0)
            return true;
    }
    return false;
}

SaveProblem checkAddress(const FtpAddress& address)
{
    for (const std::string* text : {&address.host, &address.user, &address.password})
        if (hasControlCharacter(*text))
            return SaveProblem::ControlCharacter;
    for (const std::string* text : {&address.host, &address.user, &address.password})
        if (characters(*text).size() > kFieldWidth)
            return SaveProblem::FieldTooLong;
    if (!inCodePage(address.host) || !inCodePage(address.user))
        return SaveProblem::NotInCodePage;
    if (!codepass(address.password))
        return SaveProblem::PasswordDoesNotFit;
    return SaveProblem::None;
}

std::optional<std::string> ftpFileBytes(const FtpAddress& address)
{
    if (checkAddress(address) != SaveProblem::None)
        return std::nullopt;
    const std::string line = padded(address.host) + padded(address.user) + padded(*codepass(address.password));
    std::string bytes = platform::utf8ToGbk(line) + "\r\n";
    const int connections = std::clamp(address.connections, 1, kMostConnections);
    if (connections != kDefaultConnections)
        bytes += std::string(kConnectionsKey) + std::to_string(connections) + "\r\n";
    if (address.encrypt)
        bytes += std::string(kEncryptLine) + "\r\n";
    return bytes;
}

std::optional<FtpAddress> parseFtpFile(std::string_view bytes)
{
    // The file is one line of 90 characters: host, user name and scrambled password,
    // each left-aligned in 30 columns. Only the first line counts; a CR, an LF or
    // both end it.
    if (bytes.empty())
        return std::nullopt;
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string line = platform::gbkToUtf8(bytes.substr(0, end));
    const auto columns = characters(line);
    FtpAddress address{field(columns, 0), field(columns, 1), decodepass(field(columns, 2))};
    // The number of connections is read from the second line only, the encryption
    // from the second or the third.
    std::string_view rest = end == std::string_view::npos ? std::string_view() : bytes.substr(end);
    for (int number = 2; number <= 3 && !rest.empty(); ++number) {
        rest.remove_prefix(rest.starts_with("\r\n") ? 2 : 1);
        const std::string_view next = rest.substr(0, rest.find_first_of("\r\n"));
        rest.remove_prefix(next.size());
        if (number == 2 && next.size() == kConnectionsKey.size() + 1 && next.starts_with(kConnectionsKey)) {
            const int connections = next.back() - '0';
            if (connections >= 1 && connections <= kMostConnections)
                address.connections = connections;
        } else if (next == kEncryptLine) {
            address.encrypt = true;
        }
    }
    return address;
}

std::filesystem::path ftpFile(const State& state)
{
    return state.appDir / "ftp.txt";
}

void Lo1(State& state)
{
    const FtpProvider& provider = defaultProvider();
    std::optional<FtpAddress> address;
    if (const auto bytes = platform::readFile(ftpFile(state)))
        address = parseFtpFile(*bytes);
    if (!address)
        address = FtpAddress{provider.host, provider.user, std::string(kPlaceholderPassword)};
    state.ftphost = address->host;
    state.ftpuser = address->user;
    state.ftppass = address->password;
    state.ftpconnections = address->connections;
    state.ftpencrypt = address->encrypt;
}

SaveProblem saveAddress(const State& state, const FtpAddress& address, bool keepPassword)
{
    // A control character or an overlong field is refused in every box,
    // saved or not; whether the password fits the file matters only when it
    // goes there.
    FtpAddress check = address;
    check.password = std::string(std::min(characters(address.password).size(), kFieldWidth + 1), 'p');
    if (hasControlCharacter(address.password))
        return SaveProblem::ControlCharacter;
    if (const SaveProblem problem = checkAddress(check); problem != SaveProblem::None)
        return problem;
    FtpAddress saved = address;
    if (!keepPassword && saved.password != kPlaceholderPassword)
        saved.password.clear();
    const auto bytes = ftpFileBytes(saved);
    if (!bytes)
        return checkAddress(saved);
    return platform::writePrivateFile(ftpFile(state), *bytes) ? SaveProblem::None : SaveProblem::CannotWrite;
}

std::vector<std::string> baseFolders(std::string_view host, const FtpProvider& provider)
{
    std::vector<std::string> folders;
    if (provider.suffix.empty() || !host.ends_with(provider.suffix))
        return folders;
    folders.push_back("public_html");
    if (host == provider.host)
        folders.push_back("UserOicq");
    return folders;
}

FtpAddress substitutePlaceholders(FtpAddress boxes, const FtpProvider& provider)
{
    if (boxes.password == kPlaceholderPassword)
        boxes.password = provider.password;
    if (boxes.user == kPlaceholderUser)
        boxes.user = provider.user;
    return boxes;
}

} // namespace lumora::vault

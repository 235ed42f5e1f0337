#include "vault/certificate_store.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/private_files.h"

namespace lumora::vault {
namespace {

// "ftpcert.txt" holds one line per host, CR LF, three fields separated by tabs:
// the host key, the key pin ("sha256//" + Base64; empty when the system vouches
// for the host's certificate) and the certificate's SHA-256 fingerprint, kept
// for whoever reads the file. Every host listed spoke TLS.
struct Entry {
    std::string host;
    std::string pin;
    std::string fingerprint;
};

std::vector<Entry> readEntries()
{
    std::vector<Entry> entries;
    const auto file = certificateFile();
    // A file that someone else could have written is no word of the user's.
    const auto bytes = file ? platform::readPrivateFile(*file) : std::nullopt;
    if (!bytes)
        return entries;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto first = line.find('\t');
        const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos || first == 0)
            continue;
        entries.push_back({std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                           std::string(line.substr(second + 1))});
    }
    return entries;
}

bool validKey(const std::string& key)
{
    return !key.empty() && key.find_first_of("\t\r\n") == std::string::npos;
}

// Writes the entries with `entry` in place of the host's old one.
bool writeWith(const Entry& entry)
{
    const auto file = certificateFile();
    if (!file)
        return false;
    std::string bytes;
    for (const Entry& old : readEntries())
        if (old.host != entry.host)
            bytes += old.host + "\t" + old.pin + "\t" + old.fingerprint + "\r\n";
    bytes += entry.host + "\t" + entry.pin + "\t" + entry.fingerprint + "\r\n";
    return platform::writePrivateFile(*file, bytes);
}

} // namespace

std::optional<std::filesystem::path> certificateFile()
{
    const auto folder = platform::privateFolder();
    if (!folder)
        return std::nullopt;
    return *folder / "ftpcert.txt";
}

std::string certificateHostKey(std::string_view host)
{
    for (std::string_view scheme : {"ftp://", "ftpes://", "ftps://"})
        if (host.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), host.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            host.remove_prefix(scheme.size());
            break;
        }
    while (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    std::string key(host);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

HostTrust hostTrust(std::string_view host)
{
    const std::string key = certificateHostKey(host);
    for (const Entry& entry : readEntries())
        if (entry.host == key)
            return {true, entry.pin};
    return {};
}

std::optional<std::string> trustedKey(std::string_view host)
{
    auto trust = hostTrust(host);
    if (trust.keyPin.empty())
        return std::nullopt;
    return trust.keyPin;
}

bool rememberTls(std::string_view host)
{
    const std::string key = certificateHostKey(host);
    if (!validKey(key))
        return false;
    const auto entries = readEntries();
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.host == key; }))
        return true;
    return writeWith({key, "", ""});
}

bool trustCertificate(std::string_view host, const ftp::FtpCertificate& certificate)
{
    const std::string key = certificateHostKey(host);
    if (!validKey(key) || certificate.keyPin.empty() ||
        certificate.keyPin.find_first_of("\t\r\n") != std::string::npos ||
        certificate.fingerprint.find_first_of("\t\r\n") != std::string::npos)
        return false;
    return writeWith({key, certificate.keyPin, certificate.fingerprint});
}

std::string securityText(const ftp::FtpSecurity& security)
{
    if (!security.encrypted)
        return "未加密连接: 密码和记录以明文传送";
    if (security.systemVerified)
        return "加密连接 · 系统证书";
    // Eight pairs are enough to compare with what the server's owner gave.
    const std::string shortPrint = security.fingerprint.substr(0, 8 * 3 - 1);
    return "加密连接 · 信任的证书 " + shortPrint;
}

} // namespace lumora::vault

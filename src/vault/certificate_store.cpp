#include "vault/certificate_store.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/file_system.h"

namespace lumora::vault {
namespace {

// "ftpcert.txt" holds one line per host, CR LF, three fields separated by tabs:
// the host key, the key pin ("sha256//" + Base64) and the certificate's SHA-256
// fingerprint, kept for whoever reads the file.
struct Entry {
    std::string host;
    std::string pin;
    std::string fingerprint;
};

std::vector<Entry> readEntries(const State& state)
{
    std::vector<Entry> entries;
    const auto bytes = platform::readFile(certificateFile(state));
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
        if (second == std::string_view::npos)
            continue;
        entries.push_back({std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                           std::string(line.substr(second + 1))});
    }
    return entries;
}

} // namespace

std::filesystem::path certificateFile(const State& state)
{
    return state.appDir / "ftpcert.txt";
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

std::optional<std::string> trustedKey(const State& state, std::string_view host)
{
    const std::string key = certificateHostKey(host);
    for (const Entry& entry : readEntries(state))
        if (entry.host == key && !entry.pin.empty())
            return entry.pin;
    return std::nullopt;
}

bool trustCertificate(const State& state, std::string_view host, const platform::FtpCertificate& certificate)
{
    const std::string key = certificateHostKey(host);
    if (key.empty() || key.find_first_of("\t\r\n") != std::string::npos || certificate.keyPin.empty())
        return false;
    std::string bytes;
    for (const Entry& entry : readEntries(state))
        if (entry.host != key)
            bytes += entry.host + "\t" + entry.pin + "\t" + entry.fingerprint + "\r\n";
    bytes += key + "\t" + certificate.keyPin + "\t" + certificate.fingerprint + "\r\n";
    return platform::replaceFile(certificateFile(state), bytes, true);
}

} // namespace lumora::vault

#pragma once

// Digests of local files, computed here without any crypto library, to compare
// with the digest a server computes of its copy (FtpClient::hash).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/ftp_client.h"

namespace lumora::ftp {

// The digest of a local file (a host path) in `algorithm`; empty when it cannot be read.
std::optional<FileHash> hashFile(const std::filesystem::path& file, HashAlgorithm algorithm);

// A digest fed piece by piece: add() the bytes in order, then hex() once.
class Digest {
public:
    virtual ~Digest() = default;
    virtual void add(const unsigned char* data, std::size_t size) = 0;
    void add(std::string_view bytes) { add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); }
    // Lowercase hex of the digest of everything added.
    virtual std::string hex() = 0;

    static std::unique_ptr<Digest> make(HashAlgorithm algorithm);
};

// How a digest is named on the wire ("SHA-256") and in the older X commands
// ("XSHA256"), and how many hex digits it has.
std::string_view hashName(HashAlgorithm algorithm);
std::string_view hashCommand(HashAlgorithm algorithm);
std::size_t hashDigits(HashAlgorithm algorithm);

} // namespace lumora::ftp

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::test {

// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

// Writes bytes to a file, creating its folders.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
// The bytes of a file; fails the test when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// `size` bytes that differ from one position to the next and with `seed`, so
// that a part moved to the wrong place, or another file's bytes, show.
std::string patternBytes(std::size_t size, int seed);
// The names in a host folder, hidden ones included, sorted; none when it cannot
// be read.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

} // namespace lumora::test

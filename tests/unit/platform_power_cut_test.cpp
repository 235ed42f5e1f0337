// What a power cut right after a replace leaves on a real disk. An ext4 file system
// lives in an image file behind a loop device; the device hands the image only
// what the file system has written out, so a copy of the image taken the moment a
// replace returns is the disk as a cut at that moment would leave it. The copy is
// then repaired as the next start would (journal replayed) and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "library/library_file.h"
#include "platform/file_system.h"
#include "support/root_faults.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Bytes unlike any other file's, in a size the file system keeps in its cache.
std::string recordBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "no loop devices on Windows: FlushFileBuffers and the write-through move are shown on Linux";
#else
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can mount a disk image";
        if (!fs::exists("/dev/loop-control") && !fs::exists("/dev/loop0"))
            GTEST_SKIP() << "this host has no loop devices";
        for (const char* tool : {"mkfs.ext4", "e2fsck", "debugfs"})
            if (test::runQuietly(std::string("command -v ") + tool) != 0)
                GTEST_SKIP() << tool << " is not installed (e2fsprogs)";
        m_image = m_dir / "disk.img";
        m_mountPoint = m_dir / "disk";
        fs::create_directory(m_mountPoint);
        std::ofstream(m_image).close();
        fs::resize_file(m_image, 64 << 20);
        ASSERT_EQ(test::runQuietly("mkfs.ext4 -q -F " + test::shellQuoted(m_image)), 0);
        // The journal commits only when asked (or after ten minutes): what reaches the
        // disk is what the program flushed, not what a timer happened to write.
        if (test::runQuietly("mount -o loop,commit=600 " + test::shellQuoted(m_image) + " " +
                             test::shellQuoted(m_mountPoint)) != 0)
            GTEST_SKIP() << "this host does not let root mount a loop device";
        m_mounted = true;
#endif
    }

    void TearDown() override
    {
        if (m_mounted)
            test::runQuietly("umount " + test::shellQuoted(m_mountPoint));
    }

    // Everything written so far reaches the disk, as long before a cut.
    void settle()
    {
        ASSERT_EQ(test::runQuietly("sync -f " + test::shellQuoted(m_mountPoint)), 0);
    }

    // The file as the disk holds it right now, read after the cut; empty when the
    // file is not there.
    std::optional<std::string> afterCut(const std::string& name)
    {
        const fs::path cut = m_dir / "cut.img";
        const fs::path out = m_dir / "out";
        fs::remove(cut);
        fs::remove(out);
        if (test::runQuietly("cp --sparse=always " + test::shellQuoted(m_image) + " " + test::shellQuoted(cut)) != 0)
            return std::nullopt;
        // 0: clean, 1: repaired; above that the disk was broken, which no replace may do.
        const int repaired = test::runQuietly("e2fsck -fy " + test::shellQuoted(cut));
        EXPECT_LE(repaired, 1) << "the file system was damaged";
        if (test::runQuietly("debugfs -R " + test::shellQuoted("dump /" + name + " " + out.string()) + " " +
                             test::shellQuoted(cut)) != 0 ||
            !fs::exists(out))
            return std::nullopt;
        return test::readFile(out);
    }

    fs::path disk() const
    {
        return m_mountPoint;
    }

private:
    test::TempDir m_dir;
    fs::path m_image;
    fs::path m_mountPoint;
    bool m_mounted = false;
};

// Every write-then-rename of the program: cut the power the moment it returns and
// the new bytes must be on the disk, for a file new there and over an old one.
TEST_F(PowerCut, EveryReplaceLeavesTheNewBytesOnTheDisk)
{
    struct Case {
        const char* what;
        const char* name;
        std::function<bool(const fs::path& file, const std::string& bytes)> replace;
    };
    const Case cases[] = {
        {"a file the program writes whole (ftp.txt, OICQ2000.CFG, ftpcert.txt)", "OICQ2000.CFG",
         [](const fs::path& file, const std::string& bytes) { return platform::replaceFile(file, bytes); }},
        {"a download's temporary file made the record", "12345.dat",
         [](const fs::path& file, const std::string& bytes) {
             // Written as libcurl writes it: closed, never flushed.
             const fs::path part = file.parent_path() / ".~lumora-7.part";
             std::ofstream(part, std::ios::binary) << bytes;
             return platform::replaceFileDurably(part, file);
         }},
        {"a custom library set", "custom.kzp",
         [](const fs::path& file, const std::string& bytes) {
             return library::saveCustomSet(file.filename().string(), file.parent_path(), bytes) == library::Outcome::Ok;
         }},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        for (const bool oldFileThere : {false, true}) {
            const std::string what = std::string(c.what) + (oldFileThere ? ", over an old file" : ", a new file");
            const fs::path file = disk() / c.name;
            // Printable text: the library keeps its sets in GBK and would change other bytes.
            std::string bytes = recordBytes(1 << 20, seed++);
            for (char& b : bytes)
                b = static_cast<char>('a' + static_cast<unsigned char>(b) % 26);
            if (oldFileThere) {
                test::writeFile(file, "the old version");
                settle();
            } else {
                fs::remove(file);
                settle();
            }
            ASSERT_TRUE(c.replace(file, bytes)) << what;
            const auto onDisk = afterCut(c.name);
            const std::string written = test::readFile(file); // what the program meant to keep
            EXPECT_TRUE(onDisk) << what << ": the file is gone after the cut";
            if (onDisk) {
                EXPECT_EQ(onDisk->size(), written.size()) << what;
                EXPECT_TRUE(*onDisk == written) << what << ": the file holds other bytes after the cut";
            }
            settle();
        }
    }
}

} // namespace
} // namespace lumora

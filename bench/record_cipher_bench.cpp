// What keeping records encrypted adds to a save: the key's derivation (once per
// run) and the encryption of the link benchmark's large record (1 x 20 MB), from
// file to file as a save would do it, beside the time that record's save took
// over the emulated 50 ms / 20 Mbit/s line (vault_link_bench). Also the way back.
// Median of several rounds; the cost is printed as a share of the save.
//
//   record_cipher_bench [save-seconds [rounds]]
//   defaults: 9.55 (vault_link_bench's 20 MB upload, median of 3) and 5
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "support/temp_dir.h"
#include "vault/record_cipher.h"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::bench;

int main(int argc, char** argv)
{
    const double saveSeconds = argc > 1 ? std::atof(argv[1]) : 9.55;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!vault::cipherAvailable()) {
        std::printf("record_cipher_bench: libsodium could not start\n");
        return 1;
    }

    // The link benchmark's large record, byte for byte.
    constexpr std::size_t kSize = 20u << 20;
    test::TempDir dir;
    {
        std::string bytes(kSize, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
        std::ofstream(dir / "r0.dat", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kSize));
    }

    std::vector<double> derive, encrypt, decrypt, copy, memory;
    const std::string record = test::readFile(dir / "r0.dat");
    for (int r = 0; r < rounds; ++r) {
        // A run's first record pays for the key; the others find it kept.
        vault::RecordKeys keys("a passphrase of the run");
        derive.push_back(seconds([&] { keys.forEncryption(); }));
        encrypt.push_back(seconds([&] { vault::encryptFile(dir / "r0.dat", dir / "r0.enc", keys); }));
        decrypt.push_back(seconds([&] { vault::decryptFile(dir / "r0.enc", dir / "r0.out", keys); }));
        std::string cipher;
        memory.push_back(seconds([&] { vault::encryptRecord(record, cipher, keys); }));
        // What writing the same bytes beside costs without any encryption.
        copy.push_back(
            seconds([&] { fs::copy_file(dir / "r0.dat", dir / "r0.copy", fs::copy_options::overwrite_existing); }));
        if (fs::file_size(dir / "r0.out") != kSize || fs::file_size(dir / "r0.enc") != vault::cipherSize(kSize))
            std::fprintf(stderr, "round %d: sizes differ\n", r);
    }

    const double d = median(derive), e = median(encrypt), x = median(decrypt), c = median(copy), m = median(memory);
    std::printf("records encrypted, 1 x 20 MB, median of %d, against a save of %.2f s\n", rounds, saveSeconds);
    std::printf("%-34s %8s %9s\n", "step", "s", "of save");
    const auto row = [&](const char* what, double s) {
        std::printf("%-34s %8.3f %8.1f%%\n", what, s, 100 * s / saveSeconds);
    };
    row("key from passphrase (once a run)", d);
    row("encrypt file to file", e);
    row("encrypt in memory (no disk)", m);
    row("decrypt file to file", x);
    row("plain copy file to file", c);
    row("cost of a save: key + encryption", d + e);
    std::printf("target: at most 5.0%% of the save: %s\n", d + e <= 0.05 * saveSeconds ? "met" : "NOT met");
    return 0;
}

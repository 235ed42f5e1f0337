// The repeat visit over a distant line (50 ms round trip, 20 Mbit/s, the
// emulated line of tests/support/link) against vsftpd: a first save of small
// records, the same save again with nothing changed and with 5 % changed, and a
// 4 MB record whose session the server loses at 70 % (its vsftpd processes are
// killed), both ways, with the bytes that crossed the line against its size.
// Needs root; without it the benchmark says why and stops.
//
//   vault_repeat_bench [files-of-4KB [runs]]   defaults: 100 and 3
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_tools.h"
#include "ftp/ftp_client.h"
#include "support/emulated_link.h"
#include "support/quiet_view.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/record_copies.h"
#include "vault/transfer.h"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::bench;

namespace {

const char* const kUser = "anonymous";
const char* const kPassword = "lumora@example.com";

// Writes `file` with `bytes`, dated an hour ago as a record the client left.
void writeRecord(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Bytes through the client side's network interfaces, both ways (the calling
// thread lives on the client side of the line).
std::uint64_t lineBytes()
{
    std::ifstream dev("/proc/self/net/dev");
    std::uint64_t total = 0;
    std::string line;
    std::getline(dev, line);
    std::getline(dev, line);
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.substr(0, colon).find("lo") != std::string::npos)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t value = 0;
        std::vector<std::uint64_t> values;
        while (fields >> value)
            values.push_back(value);
        if (values.size() >= 9)
            total += values[0] + values[8]; // received and sent
    }
    return total;
}

// Ends every FTP session of the far side as a dropped line would, the
// listener aside: vsftpd's session processes are killed.
void endSessions()
{
    std::vector<std::pair<long, pid_t>> found; // start time, pid
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            text.substr(open + 1, close - open - 1) != "vsftpd")
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long start = 0;
        for (int i = 3; i <= 22 && rest >> field; ++i)
            if (i == 22)
                start = std::stol(field);
        found.emplace_back(start, static_cast<pid_t>(std::stol(name)));
    }
    std::sort(found.begin(), found.end());
    for (std::size_t i = 1; i < found.size(); ++i) // the oldest listens
        kill(found[i].second, SIGKILL);
}

// The largest file in `folder` whose name `matches`.
std::uint64_t largest(const fs::path& folder, bool (*matches)(const std::string&))
{
    std::uint64_t size = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (matches(entry.path().filename().string()))
            size = std::max<std::uint64_t>(size, entry.file_size(ec));
    return size;
}

struct Visit {
    State state;
    ftp::FtpClient ftp;
    test::QuietTransferView view;
    vault::TransferSession session{state, ftp, view};

    Visit(const std::string& host, int connections)
    {
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
        session.setConnections(connections);
        session.load();
        ftp.setHost(host);
        ftp.setUserName(kUser);
        ftp.setPassword(kPassword);
        ftp.setTimeout(std::chrono::seconds(5));
        if (const auto connected = ftp.connect(); !connected)
            std::cerr << "connect failed: " << connected.failure().detail << "\n";
        session.refreshBoth();
    }
    ~Visit() { session.disconnectAll(); }
};

// One run of `work`, with the server's sessions ended once `cut` says the
// transfer has passed 70 %; the seconds and the bytes that crossed the line.
std::pair<double, std::uint64_t> withDrop(const std::function<void()>& work, const std::function<bool()>& cut)
{
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            if (cut()) {
                endSessions();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::uint64_t before = lineBytes();
    const double time = seconds(work);
    done = true;
    watcher.join();
    return {time, lineBytes() - before};
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto reason = test::EmulatedLink::unavailable(); !reason.empty()) {
        std::cout << "vault_repeat_bench skipped: " << reason << "\n";
        return 0;
    }
    const int files = argc > 1 ? std::max(20, std::atoi(argv[1])) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    constexpr int kConnections = 4;

    test::EmulatedLink link(25, 20);
    test::TempDir serverDir;
    const fs::path home = serverDir / "home";
    fs::create_directories(home);
    const std::string host = link.startVsftpd(home);
    test::EmulatedLink::ClientSide clientSide(link);
    test::WinePrefix prefix{"c"};
    prefix.folder("C:\\OICQ\\12345");
    const fs::path records = prefix.host("C:\\OICQ\\12345");
    const fs::path remote = home / "12345";

    std::vector<double> first, unchanged, fivePercent;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(remote);
        emptyFolder(records);
        for (int i = 0; i < files; ++i)
            writeRecord(records / ("r" + std::to_string(i) + ".dat"), test::patternBytes(4096, i));
        first.push_back(seconds([&] { Visit(host, kConnections).session.upload(); }));
        unchanged.push_back(seconds([&] { Visit(host, kConnections).session.upload(); }));
        for (int i = 0; i < files / 20; ++i)
            writeRecord(records / ("r" + std::to_string(i * 20) + ".dat"),
                        test::patternBytes(4096, 1000 + r * files + i));
        fivePercent.push_back(seconds([&] { Visit(host, kConnections).session.upload(); }));
        if (folderBytes(remote) != folderBytes(records))
            std::cerr << "the server's records differ from the local ones\n";
    }
    std::printf("repeat visit over 50 ms / 20 Mbit/s, vsftpd, %d x 4 KB, median of %d, up to %d connections\n", files,
                runs, kConnections);
    const double f = median(first);
    std::printf("%-28s %8.2f s\n", "first save", f);
    std::printf("%-28s %8.2f s  %5.2f of the first\n", "again, nothing changed", median(unchanged),
                median(unchanged) / f);
    std::printf("%-28s %8.2f s  %5.2f of the first\n", "again, 5 % changed", median(fivePercent),
                median(fivePercent) / f);

    // A 4 MB record, its session lost at 70 %, up and then down.
    const std::string big = test::patternBytes(4 << 20, 7);
    const std::uint64_t cutAt = big.size() * 7 / 10;
    fs::remove_all(remote);
    emptyFolder(records);
    writeRecord(records / "big.dat", big);
    const auto up = withDrop([&] { Visit(host, 1).session.upload(); },
                             [&] { return largest(remote, &vault::isUploadTemporary) >= cutAt; });
    const bool upWhole = fs::exists(remote / "big.dat") && fs::file_size(remote / "big.dat") == big.size();
    emptyFolder(records);
    const auto down = withDrop([&] { Visit(host, 1).session.download(); },
                               [&] { return largest(records, &vault::isDownloadTemporary) >= cutAt; });
    const bool downWhole = fs::exists(records / "big.dat") && fs::file_size(records / "big.dat") == big.size();
    std::printf("4 MB record, session lost at 70 %% (bytes on the line, both directions, against its size)\n");
    std::printf("%-28s %8.2f s  %5.2f x its size%s\n", "save", up.first, static_cast<double>(up.second) / big.size(),
                upWhole ? "" : "  (NOT WHOLE)");
    std::printf("%-28s %8.2f s  %5.2f x its size%s\n", "restore", down.first,
                static_cast<double>(down.second) / big.size(), downWhole ? "" : "  (NOT WHOLE)");
    return 0;
}

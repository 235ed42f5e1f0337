// The vault over a distant line (50 ms round trip, 20 Mbit/s, the emulated line
// of tests/support/link) against vsftpd: the program's upload and download
// beside lftp's mirror on one connection and on four, median of three runs,
// printed as times, ratios, and per file the commands sent and the writes
// they went in (commands sent together share one write and one round trip).
// Needs root; without it the benchmark says why and stops.
//
//   vault_link_bench [files-of-4KB [runs [control-log-copy]]]
//   defaults: 500 and 3; 1 x 20 MB too. The control connections' log, one line
//   per packet, is copied to the third argument at the end when given.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_tools.h"
#include "ftp/ftp_client.h"
#include "support/emulated_link.h"
#include "support/quiet_view.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/transfer.h"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::bench;

namespace {

// The same credentials serve the program's client and lftp.
const char* const kUser = "anonymous";
const char* const kPassword = "lumora@example.com";

// Each of the `files` files gets the same `size` bytes, named r0.dat, r1.dat, and so on. Byte i is
// (i*131 + i/977) & 0xff; for i = 1000 that is 131001 & 0xff = 185.
void fillFolder(const fs::path& folder, int files, std::uint64_t size)
{
    emptyFolder(folder);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    for (int i = 0; i < files; ++i) {
        std::ofstream out(folder / ("r" + std::to_string(i) + ".dat"), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

// What a client sent on the control connections, from the line's log.
struct Sent {
    // Running totals taken from the line's log. Only differences between two readings are used.
    int commands = 0;
    int writes = 0;
};

Sent sentSoFar(const test::EmulatedLink& link)
{
    return {link.commandsSent(), link.writesSent()};
}

// Per file since `before`, once the log has caught up.
std::pair<double, double> perFileSince(const test::EmulatedLink& link, Sent before, int files)
{
    // The 400 ms pause lets the log take in the session's last packets before counting. For
    // example, 1500 more commands over 500 files gives 3.0 per file.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const Sent now = sentSoFar(link);
    return {static_cast<double>(now.commands - before.commands) / files,
            static_cast<double>(now.writes - before.writes) / files};
}

// One time per run for each direction goes into up and down. upSent and downSent are overwritten
// on every run.
struct Measure {
    std::vector<double> up, down;
    std::pair<double, double> upSent, downSent; // commands and writes per file, last run
};

// The program's own runs, one visit uploading and the next downloading.
void programRuns(Measure& m, const test::EmulatedLink& link, const std::string& host, const fs::path& localRecords,
                 const fs::path& remoteRecords, int files, std::uint64_t bytes, int connections)
{
    // Each visit builds a new State, client, view and session, so the upload and the download each
    // pay their own connect and listing. A failed connect is only logged, and the work is still
    // timed.
    auto visit = [&](const std::function<void(vault::TransferSession&)>& work) {
        State state;
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = "12345";
        ftp::FtpClient ftp;
        test::QuietTransferView view;
        vault::TransferSession session(state, ftp, view);
        session.setConnections(connections);
        session.load();
        ftp.setHost(host);
        ftp.setUserName(kUser);
        ftp.setPassword(kPassword);
        if (const auto connected = ftp.connect(); !connected)
            std::cerr << "connect failed: " << connected.failure().detail << "\n";
        session.refreshBoth();
        work(session);
        session.disconnectAll();
    };
    // Clearing the server's folder makes the upload send every file. Afterwards the server copy
    // must total `bytes`.
    fs::remove_all(remoteRecords);
    Sent before = sentSoFar(link);
    visit([&](vault::TransferSession& s) { m.up.push_back(seconds([&] { s.upload(); })); });
    m.upSent = perFileSince(link, before, files);
    if (folderBytes(remoteRecords) != bytes)
        std::cerr << "our upload incomplete\n";
    // The local records are emptied so the download fetches every file again.
    emptyFolder(localRecords);
    before = sentSoFar(link);
    visit([&](vault::TransferSession& s) { m.down.push_back(seconds([&] { s.download(); })); });
    m.downSent = perFileSince(link, before, files);
    if (folderBytes(localRecords) != bytes)
        std::cerr << "our download incomplete\n";
}

void lftpRuns(Measure& m, const test::EmulatedLink& link, const fs::path& home, const fs::path& source,
              const fs::path& target, int files, std::uint64_t bytes, int parallel)
{
    const std::string open = "set net:max-retries 1; set ftp:passive-mode on; open -u " + std::string(kUser) + "," +
                             kPassword + " -p 2121 10.233.1.1; ";
    // --parallel is added only above 1, so a value of 1 runs lftp's plain single-connection
    // mirror.
    const std::string flags = parallel > 1 ? " --parallel=" + std::to_string(parallel) : "";
    // mirror -R uploads into the folder "lftp" below the server's home. That folder is removed
    // first so every file is sent, and the download later mirrors it back into `target`.
    fs::remove_all(home / "lftp");
    Sent before = sentSoFar(link);
    m.up.push_back(seconds([&] {
        // lftp's exit status is ignored. Whether the transfer completed is judged only by
        // folderBytes afterwards.
        runQuietly({"lftp", "-c", open + "mirror -R" + flags + " " + source.string() + " lftp; quit"});
    }));
    m.upSent = perFileSince(link, before, files);
    if (folderBytes(home / "lftp") != bytes)
        std::cerr << "lftp upload incomplete\n";
    emptyFolder(target);
    before = sentSoFar(link);
    m.down.push_back(seconds([&] {
        runQuietly({"lftp", "-c", open + "mirror" + flags + " lftp " + target.string() + "; quit"});
    }));
    m.downSent = perFileSince(link, before, files);
    if (folderBytes(target) != bytes)
        std::cerr << "lftp download incomplete\n";
}

} // namespace

int main(int argc, char** argv)
{
    // A non-empty reason means the line cannot be set up. The benchmark then prints why and exits
    // with 0.
    if (const auto reason = test::EmulatedLink::unavailable(); !reason.empty()) {
        std::cout << "vault_link_bench skipped: " << reason << "\n";
        return 0;
    }
    // A non-numeric argument reads as 0 and is raised to 1.
    const int smallFiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    constexpr int kConnections = 4;

    test::EmulatedLink link(25, 20);
    test::TempDir serverDir;
    const fs::path home = serverDir / "home";
    fs::create_directories(home);
    const std::string host = link.startVsftpd(home);
    test::EmulatedLink::ClientSide clientSide(link);

    // The program looks for records below oicqpath and qqnumber (C:\OICQ and 12345). Their host
    // folder is where fillFolder puts the local records, and home/"12345" is their place on the
    // server.
    test::WinePrefix prefix{"c"};
    prefix.folder("C:\\OICQ\\12345");
    const fs::path records = prefix.host("C:\\OICQ\\12345");
    test::TempDir scratch;

    struct Case {
        std::string name;
        int files;
        std::uint64_t size;
    };
    // Total bytes per case are size times files. For example, 500 x 4096 = 2,048,000.
    const Case cases[] = {{std::to_string(smallFiles) + " x 4 KB", smallFiles, 4096}, {"1 x 20 MB", 1, 20u << 20}};

    std::printf("vault over 50 ms / 20 Mbit/s, vsftpd, median of %d; ours on up to %d connections\n", runs,
                kConnections);
    std::printf("%-14s %-5s %8s %8s %8s %9s %9s %13s %13s\n", "case", "way", "ours s", "lftp s", "lftp-p4", "ours/lftp",
                "ours/p4", "cmds/file o/l", "writes o/l");
    for (const Case& c : cases) {
        const std::uint64_t bytes = c.size * static_cast<std::uint64_t>(c.files);
        Measure ours, lftp, lftp4;
        for (int r = 0; r < runs; ++r) {
            // Before each tool's runs, its local source is refilled, so all three runs of a round
            // start from the same bytes.
            fillFolder(records, c.files, c.size);
            programRuns(ours, link, host, records, home / "12345", c.files, bytes, kConnections);
            fillFolder(scratch / "src", c.files, c.size);
            lftpRuns(lftp, link, home, scratch / "src", scratch / "dst", c.files, bytes, 1);
            lftpRuns(lftp4, link, home, scratch / "src", scratch / "dst", c.files, bytes, 4);
        }
        // way 0 is upload and way 1 is download. The command and write columns compare the program
        // only with single-connection lftp, from the last run.
        for (int way = 0; way < 2; ++way) {
            const double o = median(way == 0 ? ours.up : ours.down);
            const double l = median(way == 0 ? lftp.up : lftp.down);
            const double p = median(way == 0 ? lftp4.up : lftp4.down);
            const auto& sentOurs = way == 0 ? ours.upSent : ours.downSent;
            const auto& sentLftp = way == 0 ? lftp.upSent : lftp.downSent;
            std::printf("%-14s %-5s %8.2f %8.2f %8.2f %9.2f %9.2f %6.1f/%-6.1f %6.1f/%-6.1f\n", c.name.c_str(),
                        way == 0 ? "up" : "down", o, l, p, o / l, o / p, sentOurs.first, sentLftp.first,
                        sentOurs.second, sentLftp.second);
        }
        // Flushed so the finished case's rows show before the next, possibly long, case begins.
        std::fflush(stdout);
    }
    if (argc > 3) {
        std::error_code ec;
        // A failed copy is reported, but the exit status stays 0.
        fs::copy_file(link.controlLog(), argv[3], fs::copy_options::overwrite_existing, ec);
        if (ec)
            std::cerr << "cannot copy the control log: " << ec.message() << "\n";
    }
    return 0;
}

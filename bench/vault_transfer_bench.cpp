// How fast the chat-record upload and download run on 127.0.0.1 against
// pyftpdlib, beside lftp's mirror and curl doing the same work, and how much
// memory the program's own runs need (it must not grow with the file size).
//
// Two record folders: 500 files of 4 KB, and one file of 100 MB. Prints
// measurements only; nothing here passes or fails. --rounds N repeats the
// measurements and prints the medians, and the program's upload says how long
// it took from its last record confirmed to its closing question; --no-curl and --small-only leave out
// the slow parts when only the small uploads are of interest.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "ftp/ftp_client.h"
#include "run_timeline.h"
#include "state/state.h"
#include "support/ftp_server.h"
#include "support/quiet_view.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/transfer.h"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::bench;

namespace {

// Returns the high-water mark of resident memory; on Linux ru_maxrss is in kilobytes, and with
// RUSAGE_CHILDREN it is the largest among terminated children that were waited for. The getrusage
// result is not checked; the zero-initialised struct makes a failed call read as 0.
long maxRssKb(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Written in pieces, so that making the file does not itself raise the peak.
void writeBigFile(const fs::path& file, std::uint64_t size)
{
    std::ofstream out(file, std::ios::binary);
    // One 1 MiB buffer is reused for every write, so memory stays at about 1 MiB whatever `size`
    // is.
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 131) & 0xff);
    // The last write is cut to what remains: for 2.5 MiB, the writes are 1 MiB, 1 MiB, then 0.5
    // MiB; for the 100 MiB file, exactly 100 full chunks.
    for (std::uint64_t written = 0; written < size; written += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - written)));
}

struct Times {
    double upload = 0;
    double download = 0;
    // Only programRuns sets this; the lftp and curl runs leave it at 0.
    double uploadTail = 0; // the program's: from the last record confirmed to the closing question
};

// The program's own runs: a fresh window state for each direction, as a user
// uploading at one visit and downloading at the next.
Times programRuns(const test::FtpServer& server, const std::string& number, const fs::path& localRecords,
                  const fs::path& remoteRecords, std::uint64_t bytes)
{
    Times times;
    // Each call builds a fresh State, FtpClient and view, so the download starts with nothing left
    // over from the upload. The RunTimeline wraps the quiet view so the run's reports pass through
    // it on their way.
    auto session = [&](const std::function<void(vault::TransferSession&, const RunTimeline&)>& work) {
        State state;
        state.oicqpath = "C:\\OICQ";
        state.qqnumber = number;
        ftp::FtpClient ftp;
        test::QuietTransferView quiet;
        RunTimeline view(quiet);
        vault::TransferSession transfer(state, ftp, view);
        // The session is loaded before the client gets its host, then connected, then refreshed on
        // both sides, and only then does `work` run.
        transfer.load();
        ftp.setHost(server.host());
        ftp.setUserName(server.user());
        ftp.setPassword(server.password());
        if (const auto connected = ftp.connect(); !connected)
            std::cerr << "connect failed: " << connected.failure().detail << "\n";
        transfer.refreshBoth();
        work(transfer, view);
        // Any message the quiet view received is only counted and reported here; the timing still
        // stands.
        if (quiet.messages)
            std::cerr << quiet.messages << " messages in the program's run\n";
    };
    session([&](vault::TransferSession& transfer, const RunTimeline& timeline) {
        times.upload = seconds([&] { transfer.upload(); });
        times.uploadTail = timeline.tail();
    });
    // Completeness is judged only by the total bytes in the server folder; a mismatch is printed,
    // not treated as a failure.
    if (folderBytes(remoteRecords) != bytes)
        std::cerr << "upload incomplete\n";
    // The local folder is emptied before the download so that every byte counted afterwards must
    // have come back from the server.
    emptyFolder(localRecords);
    session([&](vault::TransferSession& transfer, const RunTimeline&) {
        times.download = seconds([&] { transfer.download(); });
    });
    if (folderBytes(localRecords) != bytes)
        std::cerr << "download incomplete\n";
    return times;
}

Times lftpRuns(const test::FtpServer& server, const fs::path& localRecords, const fs::path& remoteRecords,
               const std::string& number, std::uint64_t bytes)
{
    // The lftp session allows no SSL and at most one retry. The remote folder is the bare account
    // number, relative to the login directory.
    const std::string open = "set ftp:ssl-allow no; set net:max-retries 1; open -u " + server.user() + "," +
                             server.password() + " ftp://" + server.host() + "; ";
    // The server folder is removed first so lftp's mirror uploads everything instead of skipping
    // files already there.
    fs::remove_all(remoteRecords);
    Times times;
    times.upload = seconds([&] {
        runQuietly({"lftp", "-c", open + "mirror -R " + localRecords.string() + " " + number});
    });
    if (folderBytes(remoteRecords) != bytes)
        std::cerr << "lftp upload incomplete\n";
    emptyFolder(localRecords);
    times.download = seconds([&] {
        runQuietly({"lftp", "-c", open + "mirror " + number + " " + localRecords.string()});
    });
    if (folderBytes(localRecords) != bytes)
        std::cerr << "lftp download incomplete\n";
    return times;
}

Times curlRuns(const test::FtpServer& server, const fs::path& localRecords, const fs::path& remoteRecords,
               const std::string& number, std::uint64_t bytes, const fs::path& work)
{
    // The names are collected while the local folder is still full, because it is emptied before
    // the download config is written and that config needs them.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(localRecords))
        names.push_back(entry.path().filename().string());
    const std::string base = "ftp://" + server.host() + "/" + number + "/";
    const std::string user = server.user() + ":" + server.password();
    // Removing the server folder makes curl upload everything; --ftp-create-dirs below creates the
    // folder again.
    fs::remove_all(remoteRecords);

    // One curl for the whole folder, as curl -T file url/ repeated in a config file.
    const fs::path up = work / "curl-up.cfg";
    {
        // The block scope closes the stream, so the config is complete on disk before curl reads
        // it with -K. Each pair gives a file and a URL ending in "/", to which curl appends the
        // file's name.
        std::ofstream cfg(up);
        for (const auto& name : names)
            cfg << "upload-file = \"" << (localRecords / name).string() << "\"\nurl = \"" << base << "\"\n";
    }
    Times times;
    times.upload = seconds([&] { runQuietly({"curl", "-s", "--ftp-create-dirs", "--user", user, "-K", up.string()}); });
    if (folderBytes(remoteRecords) != bytes)
        std::cerr << "curl upload incomplete\n";

    emptyFolder(localRecords);
    const fs::path down = work / "curl-down.cfg";
    {
        // Each url/output pair downloads one remote record to its original local path.
        std::ofstream cfg(down);
        for (const auto& name : names)
            cfg << "url = \"" << base << name << "\"\noutput = \"" << (localRecords / name).string() << "\"\n";
    }
    times.download = seconds([&] { runQuietly({"curl", "-s", "--user", user, "-K", down.string()}); });
    if (folderBytes(localRecords) != bytes)
        std::cerr << "curl download incomplete\n";
    return times;
}

struct Rounds {
    std::vector<Times> program, lftp, curl;

    // Each field gets its own median, so the returned upload, download and tail values can come
    // from different rounds.
    static Times middle(const std::vector<Times>& runs)
    {
        std::vector<double> up, down, tail;
        for (const auto& times : runs) {
            up.push_back(times.upload);
            down.push_back(times.download);
            tail.push_back(times.uploadTail);
        }
        return {median(up), median(down), median(tail)};
    }
};

void report(const std::string& load, const Rounds& rounds, bool withCurl)
{
    const Times program = Rounds::middle(rounds.program);
    const Times lftp = Rounds::middle(rounds.lftp);
    const Times curl = Rounds::middle(rounds.curl);
    // Without curl, the curl ratios print as 0 instead of dividing by curl times that were never
    // measured.
    auto ratio = [withCurl](double a, double b) { return withCurl ? a / b : 0.0; };
    std::printf("%-22s %10s %10s %10s %12s %12s\n", load.c_str(), "program_s", "lftp_s", "curl_s", "prog/lftp",
                "prog/curl");
    std::printf("%-22s %10.3f %10.3f %10.3f %12.2f %12.2f\n", "  upload", program.upload, lftp.upload, curl.upload,
                program.upload / lftp.upload, ratio(program.upload, curl.upload));
    std::printf("%-22s %10.3f %10.3f %10.3f %12.2f %12.2f\n", "  download", program.download, lftp.download,
                curl.download, program.download / lftp.download, ratio(program.download, curl.download));
    std::printf("  upload: last record confirmed -> closing question %.1f ms\n", program.uploadTail * 1000);
    // The per-round list shows the spread behind the medians. It indexes rounds.lftp in step with
    // rounds.program because both get one entry each round.
    if (rounds.program.size() > 1) {
        std::printf("  upload per round (program / lftp):");
        for (std::size_t i = 0; i < rounds.program.size(); ++i)
            std::printf(" %.3f/%.3f", rounds.program[i].upload, rounds.lftp[i].upload);
        std::printf("\n");
    }
}

void usage()
{
    std::fprintf(stderr, "usage: vault_transfer_bench [--rounds N] [--no-curl] [--small-only]\n"
                         "  --rounds N    measure N times and print the median (default 1)\n"
                         "  --no-curl     leave out the curl baselines (slow on a loaded machine)\n"
                         "  --small-only  only the 500 small files, not the 100 MB file\n");
}

} // namespace

int main(int argc, char** argv)
{
    int roundCount = 1;
    bool withCurl = true;
    bool withBig = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // `--rounds` needs a following value. A non-numeric or negative count turns into 1 through
        // atoi and max.
        if (option == "--rounds" && i + 1 < argc) {
            roundCount = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--no-curl") {
            withCurl = false;
        } else if (option == "--small-only") {
            withBig = false;
        } else {
            usage();
            return 2;
        }
    }

    test::WinePrefix prefix("c");
    test::TempDir work;
    test::FtpServer server;

    // Separate account numbers give the small and big loads separate local and server folders, so
    // one run never sees the other's files.
    const std::string smallNumber = "10001";
    const std::string bigNumber = "10002";
    const fs::path smallLocal = prefix.host("C:\\OICQ\\10001");
    const fs::path bigLocal = prefix.host("C:\\OICQ\\10002");
    fs::create_directories(smallLocal);
    fs::create_directories(bigLocal);

    constexpr int kSmallFiles = 500;
    constexpr std::uint64_t kSmallSize = 4096;
    constexpr std::uint64_t kBigSize = 100ull * 1024 * 1024;
    // 500 × 4096 = 2,048,000 bytes, the total every upload and download of the small load must
    // reach.
    constexpr std::uint64_t kSmallBytes = kSmallFiles * kSmallSize;
    auto makeSmallFiles = [&] {
        emptyFolder(smallLocal);
        for (int i = 0; i < kSmallFiles; ++i) {
            std::ofstream out(smallLocal / ("record" + std::to_string(i) + ".dat"), std::ios::binary);
            // Each file is one letter repeated; the letter cycles through a–z, so record26 is all
            // 'a' again.
            const std::string bytes(kSmallSize, static_cast<char>('a' + i % 26));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    };
    auto makeBigFile = [&] {
        emptyFolder(bigLocal);
        writeBigFile(bigLocal / "history.dat", kBigSize);
    };

    // Each round starts from the same local folders and an empty server, the
    // program first and lftp right after, so both meet the same machine load.
    Rounds small, big;
    // Memory is sampled only in round 0. Since the peak never falls, each sample includes
    // everything before it. Taking rssAfterSmall right after the program's run and before lftp's
    // keeps the reading to the program's own runs.
    long rssStart = 0, rssAfterSmall = 0, rssAfterBig = 0;
    for (int round = 0; round < roundCount; ++round) {
        makeSmallFiles();
        // The server folder is cleared before and after each load, so every round and every tool
        // starts from an empty server.
        fs::remove_all(server.home() / smallNumber);
        if (round == 0)
            rssStart = maxRssKb();
        small.program.push_back(programRuns(server, smallNumber, smallLocal, server.home() / smallNumber, kSmallBytes));
        if (round == 0)
            rssAfterSmall = maxRssKb();
        small.lftp.push_back(lftpRuns(server, smallLocal, server.home() / smallNumber, smallNumber, kSmallBytes));
        if (withCurl)
            small.curl.push_back(
                curlRuns(server, smallLocal, server.home() / smallNumber, smallNumber, kSmallBytes, work.path()));
        fs::remove_all(server.home() / smallNumber);
        // With --small-only the big file is never written, and its Rounds entries stay empty.
        if (!withBig)
            continue;
        makeBigFile();
        fs::remove_all(server.home() / bigNumber);
        big.program.push_back(programRuns(server, bigNumber, bigLocal, server.home() / bigNumber, kBigSize));
        if (round == 0)
            rssAfterBig = maxRssKb();
        big.lftp.push_back(lftpRuns(server, bigLocal, server.home() / bigNumber, bigNumber, kBigSize));
        if (withCurl)
            big.curl.push_back(curlRuns(server, bigLocal, server.home() / bigNumber, bigNumber, kBigSize, work.path()));
        fs::remove_all(server.home() / bigNumber);
    }

    if (roundCount > 1)
        std::printf("median of %d rounds\n", roundCount);
    report("500 files x 4 KB", small, withCurl);
    if (withBig)
        report("1 file x 100 MB", big, withCurl);
    std::printf("%-40s %8ld KB\n", "peak RSS before the runs", rssStart);
    std::printf("%-40s %8ld KB\n", "peak RSS after 500 x 4 KB", rssAfterSmall);
    if (withBig)
        std::printf("%-40s %8ld KB\n", "peak RSS after 100 MB", rssAfterBig);
    // This is one high-water mark over all waited-for children, so it reports the largest single
    // one, not a sum.
    std::printf("%-40s %8ld KB\n", "peak RSS of lftp/curl (largest child)", maxRssKb(RUSAGE_CHILDREN));
    return 0;
}

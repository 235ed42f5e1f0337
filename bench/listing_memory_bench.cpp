// Memory that one remote listing may take: a stream of 1 GB of listing lines fed
// to the listing reader in 64 KB pieces, and a real server (pyftpdlib on
// 127.0.0.1) whose LIST sends 48 MB, read by the FTP client. Prints how much
// was taken before the listing failed, the growth of the peak resident size and
// the time. Run by hand: build/bin/listing_memory_bench

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ftp/ftp_client.h"
#include "ftp/ftp_listing.h"
#include "support/ftp_server.h"

namespace {

using Clock = std::chrono::steady_clock;

long peakKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void readerAlone()
{
    std::string piece;
    for (int i = 0; piece.size() < 64 * 1024; ++i)
        piece += "-rw-r--r--   1 ftp      ftp          1234 12月 13 10:00 record-" + std::to_string(i) + ".dat\r\n";
    const long before = peakKilobytes();
    const auto start = Clock::now();
    lumora::ftp::ListingReader reader(lumora::ftp::FtpListingFormat::List);
    std::size_t sent = 0;
    while (sent < (std::size_t{1} << 30) && reader.add(piece))
        sent += piece.size();
    std::printf("reader, 1 GB offered: took %.1f MB, %zu entries, failed=%s, peak +%.1f MB, %.0f ms\n",
                sent / 1048576.0, reader.entries().size(), reader.overLimit() ? "yes" : "no",
                (peakKilobytes() - before) / 1024.0, msSince(start));
}

void clientAgainstServer()
{
    lumora::test::FtpServerOptions options;
    options.mlsd = false;
    options.listing = "endless";
    lumora::test::FtpServer server(options);
    lumora::ftp::FtpClient client;
    client.setHost(server.host());
    client.setUserName(server.user());
    client.setPassword(server.password());
    if (const auto connected = client.connect(); !connected) {
        std::printf("client: cannot connect: %s\n", connected.failure().detail.c_str());
        return;
    }
    const long before = peakKilobytes();
    const auto start = Clock::now();
    std::size_t entries = 0;
    const auto listed = client.list();
    if (listed)
        entries = listed->entries.size();
    std::printf("client, 48 MB LIST: listed=%s, %zu entries, peak +%.1f MB, %.0f ms (%s)\n", listed ? "yes" : "no",
                entries, (peakKilobytes() - before) / 1024.0, msSince(start), listed.failure().detail.c_str());
}

} // namespace

int main()
{
    readerAlone();
    clientAgainstServer();
    return 0;
}

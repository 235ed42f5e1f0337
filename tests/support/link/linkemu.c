// linkemu: a slow, distant line on one machine, for the vault's tests and
// benchmarks (kernels without sch_netem cannot delay packets with tc): two TUN
// devices, one in each of two network namespaces,
// and every IP packet from one is handed to the other after a one-way delay,
// behind a serialising link of a given rate with a drop-tail buffer.
// It also logs the control connection (TCP port --log-port) with payload text
// and the SYN/FIN of every other TCP connection, in CLOCK_REALTIME seconds.
//
// build: cc -O2 -Wall -o linkemu linkemu.c (netlink.sh does it when needed)
// run:   linkemu --ns-a NS1 --if-a tunA --ns-b NS2 --if-b tunB --delay-ms 25
//                --rate-mbit 20 --buffer-ms 100 --log FILE --log-port 2121
// Stops on SIGTERM/SIGINT (the TUN devices vanish with it).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define MAXPKT 2048
#define QCAP 8192

typedef struct {
    double deliver; // monotonic seconds
    int len;
    unsigned char data[MAXPKT];
} Packet;

typedef struct {
    Packet* ring;
    int head, count;
    double linkFree; // when the link finishes serialising what it holds
    long dropped, passed;
} Direction;

static volatile sig_atomic_t stopping = 0;
static void onSignal(int s) { (void)s; stopping = 1; }

static double monoNow(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
static double realNow(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int openTunIn(const char* ns, const char* name)
{
    int self = open("/proc/self/ns/net", O_RDONLY);
    char path[256];
    snprintf(path, sizeof path, "/var/run/netns/%s", ns);
    int target = open(path, O_RDONLY);
    if (self < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        perror("setns");
        exit(1);
    }
    int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        perror("/dev/net/tun");
        exit(1);
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        perror("TUNSETIFF");
        exit(1);
    }
    if (setns(self, CLONE_NEWNET) != 0) {
        perror("setns back");
        exit(1);
    }
    close(self);
    close(target);
    return fd;
}

static FILE* logFile = NULL;
static int logPort = 2121;

static void logPacket(char dir, const unsigned char* p, int len)
{
    if (!logFile || len < 20 || (p[0] >> 4) != 4 || p[9] != 6)
        return;
    int ihl = (p[0] & 15) * 4;
    if (len < ihl + 20)
        return;
    const unsigned char* t = p + ihl;
    int sport = t[0] << 8 | t[1], dport = t[2] << 8 | t[3];
    int doff = (t[12] >> 4) * 4;
    int flags = t[13];
    int payload = len - ihl - doff;
    if (payload < 0)
        payload = 0;
    int control = sport == logPort || dport == logPort;
    int syn = flags & 0x02, fin = flags & 0x01, rst = flags & 0x04;
    if (!control && !syn && !fin && !rst)
        return;
    if (control && payload == 0 && !syn && !fin && !rst)
        return; // pure ACKs of the control connection
    char fl[8];
    int k = 0;
    if (syn) fl[k++] = 'S';
    if (fin) fl[k++] = 'F';
    if (rst) fl[k++] = 'R';
    if (flags & 0x10) fl[k++] = '.';
    fl[k] = 0;
    fprintf(logFile, "%.6f %c %d>%d %s %d", realNow(), dir, sport, dport, fl, payload);
    if (control && payload > 0) {
        fputc(' ', logFile);
        const unsigned char* d = t + doff;
        for (int i = 0; i < payload && i < 200; ++i) {
            unsigned char c = d[i];
            if (c == '\r') continue;
            if (c == '\n') { fputs("\\n", logFile); continue; }
            fputc(c >= 32 && c < 127 ? c : '?', logFile);
        }
    }
    fputc('\n', logFile);
}

int main(int argc, char** argv)
{
    const char *nsA = NULL, *nsB = NULL, *ifA = "lpt-a", *ifB = "lpt-b", *logPath = NULL;
    double delay = 0.025, rate = 20e6, bufferTime = 0.1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--ns-a")) nsA = argv[i + 1];
        else if (!strcmp(argv[i], "--ns-b")) nsB = argv[i + 1];
        else if (!strcmp(argv[i], "--if-a")) ifA = argv[i + 1];
        else if (!strcmp(argv[i], "--if-b")) ifB = argv[i + 1];
        else if (!strcmp(argv[i], "--delay-ms")) delay = atof(argv[i + 1]) / 1000;
        else if (!strcmp(argv[i], "--rate-mbit")) rate = atof(argv[i + 1]) * 1e6;
        else if (!strcmp(argv[i], "--buffer-ms")) bufferTime = atof(argv[i + 1]) / 1000;
        else if (!strcmp(argv[i], "--log")) logPath = argv[i + 1];
        else if (!strcmp(argv[i], "--log-port")) logPort = atoi(argv[i + 1]);
        else { fprintf(stderr, "unknown option %s\n", argv[i]); return 2; }
    }
    if (!nsA || !nsB) {
        fprintf(stderr, "need --ns-a and --ns-b\n");
        return 2;
    }
    if (logPath) {
        logFile = fopen(logPath, "w");
        setvbuf(logFile, NULL, _IOFBF, 1 << 20);
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    int fd[2] = {openTunIn(nsA, ifA), openTunIn(nsB, ifB)};
    Direction dirs[2];
    for (int d = 0; d < 2; ++d) {
        dirs[d].ring = calloc(QCAP, sizeof(Packet));
        dirs[d].head = dirs[d].count = 0;
        dirs[d].linkFree = 0;
        dirs[d].dropped = dirs[d].passed = 0;
    }
    double lastFlush = monoNow();
    printf("ready\n");
    fflush(stdout);
    while (!stopping) {
        double now = monoNow();
        if (logFile && now - lastFlush > 0.2) {
            fflush(logFile);
            lastFlush = now;
        }
        // Deliver what is due.
        for (int d = 0; d < 2; ++d) {
            Direction* q = &dirs[d];
            while (q->count > 0 && q->ring[q->head].deliver <= now) {
                Packet* p = &q->ring[q->head];
                if (write(fd[1 - d], p->data, p->len) < 0 && errno != EAGAIN)
                    perror("write");
                q->head = (q->head + 1) % QCAP;
                q->count--;
                q->passed++;
            }
        }
        double wait = 0.2;
        for (int d = 0; d < 2; ++d)
            if (dirs[d].count > 0) {
                double w = dirs[d].ring[dirs[d].head].deliver - now;
                if (w < wait) wait = w;
            }
        if (wait < 0) wait = 0;
        struct pollfd pf[2] = {{fd[0], POLLIN, 0}, {fd[1], POLLIN, 0}};
        struct timespec ts = {(time_t)wait, (long)((wait - (time_t)wait) * 1e9)};
        int n = ppoll(pf, 2, &ts, NULL);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("ppoll");
            break;
        }
        for (int d = 0; d < 2; ++d) {
            if (!(pf[d].revents & POLLIN))
                continue;
            Direction* q = &dirs[d];
            for (;;) {
                unsigned char buf[MAXPKT];
                ssize_t got = read(fd[d], buf, sizeof buf);
                if (got <= 0)
                    break;
                double t = monoNow();
                double start = q->linkFree > t ? q->linkFree : t;
                if (start - t > bufferTime || q->count >= QCAP) {
                    q->dropped++;
                    continue;
                }
                double depart = start + (rate > 0 ? got * 8.0 / rate : 0);
                q->linkFree = depart;
                int tail = (q->head + q->count) % QCAP;
                Packet* p = &q->ring[tail];
                memcpy(p->data, buf, (size_t)got);
                p->len = (int)got;
                p->deliver = depart + delay;
                q->count++;
                logPacket(d == 0 ? '>' : '<', buf, (int)got);
            }
        }
    }
    if (logFile) {
        fprintf(logFile, "# a->b passed %ld dropped %ld; b->a passed %ld dropped %ld\n", dirs[0].passed,
                dirs[0].dropped, dirs[1].passed, dirs[1].dropped);
        fclose(logFile);
    }
    fprintf(stderr, "a->b passed %ld dropped %ld; b->a passed %ld dropped %ld\n", dirs[0].passed, dirs[0].dropped,
            dirs[1].passed, dirs[1].dropped);
    return 0;
}

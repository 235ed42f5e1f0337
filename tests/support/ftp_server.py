"""FTP server for the tests, on 127.0.0.1 with a free port.

Prints the port on the first line of stdout once it listens, then serves until
killed. Run it with the system Python (/usr/bin/python3), which has pyftpdlib.

Options shape the server into the kinds of servers the client meets:
  --no-mlsd            no MLSD/MLST (clients must fall back to LIST)
  --gbk                names travel in GBK and FEAT does not offer UTF8
  --refuse-stor TEXT   STOR of a name containing TEXT gets 550
  --drop-retr TEXT     RETR of a name containing TEXT sends a little, then
                       drops the control and data connections
  --truncate-stor TEXT STOR of a name containing TEXT keeps only the first half
                       of the bytes yet reports the transfer complete
  --refuse-rename-onto-existing
                       RNTO onto an existing file gets 550
  --silent             accept connections but never say a word
  --vsftpd CONFIG      hand every accepted connection to vsftpd (inetd mode)
                       with that configuration, instead of pyftpdlib

Names on disk are always the host's own (UTF-8); only the wire encoding changes.
Bytes that do not decode survive through surrogateescape.
"""

import argparse
import os
import socket
import sys
import time


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", default="lumora")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--gbk", action="store_true")
    parser.add_argument("--refuse-stor", default="")
    parser.add_argument("--drop-retr", default="")
    parser.add_argument("--truncate-stor", default="")
    parser.add_argument("--refuse-rename-onto-existing", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--max-logins", type=int, default=0)
    parser.add_argument("--understate-size", default="")
    parser.add_argument("--log", default="")
    parser.add_argument("--vsftpd", default="")
    return parser.parse_args()


def serve_silently():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # kept open, never answered


def serve_with_vsftpd(config):
    import signal
    import subprocess

    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # sessions reap themselves
    sessions = []

    # vsftpd leaves our process group, so stopping the server ends each session here.
    def end_sessions(signum, frame):
        for pid in sessions:
            for kill in (os.killpg, os.kill):
                try:
                    kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        os._exit(0)

    signal.signal(signal.SIGTERM, end_sessions)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        # A stop arriving while the session starts must still find it.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
        session = subprocess.Popen(["/usr/sbin/vsftpd", config], stdin=connection.fileno(),
                                   stdout=connection.fileno(), stderr=subprocess.DEVNULL, close_fds=True)
        sessions.append(session.pid)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})
        connection.close()


def serve(args):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG)
    else:
        logging.basicConfig(level=logging.CRITICAL)

    wire = "gbk" if args.gbk else "utf8"

    def encode(text):
        try:
            return text.encode(wire, "surrogateescape")
        except UnicodeEncodeError:
            return text.encode(wire, "replace")

    class WireFS(AbstractedFS):
        # The base class encodes listing lines as UTF-8; re-encode them for the wire.
        def format_list(self, *a, **k):
            for line in AbstractedFS.format_list(self, *a, **k):
                yield encode(line.decode("utf8", "surrogateescape"))

        def format_mlsx(self, *a, **k):
            for line in AbstractedFS.format_mlsx(self, *a, **k):
                yield encode(line.decode("utf8", "surrogateescape"))

    class DroppingProducer:
        """Hands out one small piece of the file, then cuts every connection."""

        def __init__(self, handler, inner):
            self.handler = handler
            self.inner = inner
            self.sent = False

        def more(self):
            if not self.sent:
                self.sent = True
                return self.inner.more()[:8192]
            for channel in (self.handler.data_channel, self.handler):
                try:
                    if channel is not None:
                        channel.socket.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.handler.ioloop.call_later(0, self.handler.close)
            return b""

    proto = dict(FTPHandler.proto_cmds)
    if args.no_mlsd:
        proto.pop("MLSD", None)
        proto.pop("MLST", None)

    class Handler(FTPHandler):
        proto_cmds = proto
        abstracted_fs = WireFS
        unicode_errors = "surrogateescape"
        _drop_this_retr = False

        def decode(self, data):
            return data.decode(wire, "surrogateescape")

        def push(self, s):
            self._push_bytes(encode(s))

        def _push_bytes(self, data):
            import asynchat
            asynchat.async_chat.push(self, data)

        def ftp_FEAT(self, line):
            if wire == "utf8":
                return FTPHandler.ftp_FEAT(self, line)
            # Re-run the base class but leave UTF8 out.
            captured = []
            original = self.push
            self.push = lambda s: captured.append(s)
            try:
                FTPHandler.ftp_FEAT(self, line)
            finally:
                self.push = original
            text = "".join(captured)
            lines = [x for x in text.split("\r\n") if x.strip() != "UTF8"]
            self.push("\r\n".join(lines))

        def ftp_STOR(self, file, mode="w"):
            if args.refuse_stor and args.refuse_stor in os.path.basename(file):
                self.respond("550 Not allowed to store this name.")
                return
            return FTPHandler.ftp_STOR(self, file, mode)

        def on_file_received(self, file):
            # Runs before the next command is read: a SIZE right after the
            # 226 already sees the lost half.
            if args.truncate_stor and args.truncate_stor in os.path.basename(file):
                os.truncate(file, os.path.getsize(file) // 2)

        def ftp_RETR(self, file):
            self._drop_this_retr = bool(args.drop_retr) and args.drop_retr in os.path.basename(file)
            return FTPHandler.ftp_RETR(self, file)

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if cmd == "RETR" and self._drop_this_retr and isproducer:
                self._drop_this_retr = False
                data = DroppingProducer(self, data)
            return FTPHandler.push_dtp_data(self, data, isproducer, file, cmd)

        def ftp_SIZE(self, path):
            if args.understate_size and args.understate_size in os.path.basename(path) and self.fs.isfile(path):
                self.respond("213 %d" % max(0, self.fs.getsize(path) - 100000))
                return
            return FTPHandler.ftp_SIZE(self, path)

        def ftp_RNTO(self, path):
            if args.refuse_rename_onto_existing and self._rnfr and self.fs.lexists(path):
                self._rnfr = None
                self.respond("550 File exists.")
                return
            return FTPHandler.ftp_RNTO(self, path)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "Lumora test server ready."
    Handler.auth_failed_timeout = 0.1
    Handler.use_sendfile = False  # the dropping RETR works on the producer
    Handler.passive_ports = None
    Handler.masquerade_address = None

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 64
    if args.max_logins:
        server.max_cons_per_ip = args.max_logins
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


def die_with_parent():
    """A test that dies (killed, crashed) must not leave its server behind."""
    import ctypes
    import signal

    parent = os.getppid()
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    if os.getppid() != parent:
        os.kill(os.getpid(), signal.SIGTERM)


def main():
    die_with_parent()
    args = parse_args()
    if args.silent:
        serve_silently()
    elif args.vsftpd:
        serve_with_vsftpd(args.vsftpd)
    else:
        serve(args)


if __name__ == "__main__":
    main()

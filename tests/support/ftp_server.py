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
  --listing STYLE      LIST answers in another style: "chinese" (months as
                       "12月", as servers in a Chinese locale write them, and
                       one line no parser knows at the end), "iso-dos" (IIS
                       lines with ISO dates), "endless" (48 MB of lines)
  --vsftpd CONFIG      hand every accepted connection to vsftpd (inetd mode)
                       with that configuration, instead of pyftpdlib
  --port N             listen on that port instead of a free one
  --tls-cert PEM       offer AUTH TLS with this certificate and key
  --tls-required       refuse login and data connections without TLS
  --record-clear FILE  append every command line received before AUTH to FILE
  --refuse-prot        answer PROT with 536 (TLS for the login, never the data)
  --tls13-only         speak TLS 1.3 and nothing older
  --strip-auth         listen behind a relay of our own that answers AUTH with
                       500 itself, as a man in the middle stripping TLS does,
                       and passes every other line on; with --record-clear it
                       records every line the relay received
  --idle-timeout N     drop a session idle for N seconds
  --queued MODE        a command that arrives behind another in the same read
                       is "drop"ped (never answered) or "garble"d (answered
                       500 and never run), as servers that read one command
                       per packet do
  --together-log FILE  append a line to FILE each time one read holds several
                       commands
  --sessions-log FILE  append "open" to FILE when a control connection comes
                       and "closed" when it ends (QUIT or a hang-up)
  --throttle N         move at most N bytes a second on each data connection,
                       either way (a slow line: a transfer is still under way
                       when a test acts on it); not with TLS

Faults around a record's replacement:
  --refuse-list N      the first N listings (LIST, MLSD, NLST) are refused
  --refuse-list-code C with this reply code (450 unless given)
  --rename-nothing     RNFR is refused: the host renames nothing
  --late-stor REGEX    the first STOR of a name matching REGEX is never
                       answered (the client gives its connection up); it takes
                       effect late, emptying the file as a STOR whose data
                       never came, once another session's SIZE of that name
                       has been answered (a later attempt verified the file)
  --stall-after-dele NAME
                       DELE of NAME is carried out, then the whole server
                       stops answering for --stall-seconds (10 unless given),
                       once, and that session ends without a reply
  --short-stor NAME    STOR of exactly NAME keeps half the bytes yet reports
                       the transfer complete (a cut the server hides)

Names on disk are always the host's own (UTF-8); only the wire encoding changes.
Bytes that do not decode survive through surrogateescape.
"""

import argparse
import os
import re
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
    parser.add_argument("--listing", default="")
    parser.add_argument("--max-logins", type=int, default=0)
    parser.add_argument("--understate-size", default="")
    parser.add_argument("--log", default="")
    parser.add_argument("--vsftpd", default="")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-required", action="store_true")
    parser.add_argument("--record-clear", default="")
    parser.add_argument("--refuse-prot", action="store_true")
    parser.add_argument("--tls13-only", action="store_true")
    parser.add_argument("--strip-auth", action="store_true")
    parser.add_argument("--idle-timeout", type=int, default=0)
    parser.add_argument("--queued", default="", choices=["", "drop", "garble"])
    parser.add_argument("--together-log", default="")
    parser.add_argument("--sessions-log", default="")
    # A slow line, for tests that act while a transfer is under way.
    parser.add_argument("--throttle", type=int, default=0)
    # Faults around a record's replacement.
    parser.add_argument("--refuse-list", type=int, default=0)
    parser.add_argument("--refuse-list-code", type=int, default=450)
    parser.add_argument("--rename-nothing", action="store_true")
    parser.add_argument("--late-stor", default="")
    parser.add_argument("--stall-after-dele", default="")
    parser.add_argument("--stall-seconds", type=float, default=10)
    parser.add_argument("--short-stor", default="")
    add_session_fault_options(parser)
    add_repeat_visit_options(parser)
    args = parser.parse_args()
    if args.throttle and args.tls_cert:
        parser.error("--throttle works on plain data connections only")
    return args


PORT = 0


def serve_silently():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", PORT))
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
    listener.bind(("127.0.0.1", PORT))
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


def start_auth_stripper(upstream_port, port, record):
    """A man in the middle: answers AUTH itself with 500 so that the client
    never meets the server's TLS, records every line it receives, and passes
    the rest both ways. Data connections go to the server directly (the
    client takes the port from PASV and the address of the control
    connection). Returns the port it listens on."""
    import threading

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    lock = threading.Lock()

    def pump(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                with lock:
                    target.sendall(data)
        except OSError:
            pass
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def relay(client):
        upstream = socket.create_connection(("127.0.0.1", upstream_port))
        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
        pending = b""
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    text = line.rstrip(b"\r").decode("utf8", "replace")
                    if record:
                        with open(record, "a", encoding="utf8", errors="replace") as out:
                            out.write(text + "\n")
                    if text.upper().startswith("AUTH"):
                        with lock:
                            client.sendall(b"500 Command not understood.\r\n")
                    else:
                        upstream.sendall(line + b"\n")
        except OSError:
            pass
        upstream.close()

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=relay, args=(client,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def serve(args):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.filesystems import AbstractedFS
    from pyftpdlib.handlers import FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_FTPHandler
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

    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    month_column = re.compile(r"^(\S+ +\d+ +\S+ +\S+ +\d+ )([A-Z][a-z]{2})( )")

    def listing_lines(fs, basedir, listing, *a, **k):
        if args.listing == "endless":
            for number in range((48 << 20) // 64):
                yield b"-rw-r--r--   1 ftp      ftp             3 Dec 12 17:47 endless-%08d\r\n" % number
            return
        if args.listing == "iso-dos":
            for name in listing:
                st = os.stat(os.path.join(basedir, name))
                stamp = time.strftime("%Y-%m-%d  %H:%M", time.gmtime(st.st_mtime))
                kind = "<DIR>" if os.path.isdir(os.path.join(basedir, name)) else str(st.st_size)
                yield ("%s  %s  %s\r\n" % (stamp, kind, name)).encode("utf8", "surrogateescape")
            return
        for line in AbstractedFS.format_list(fs, basedir, listing, *a, **k):
            if args.listing == "chinese":
                text = line.decode("utf8", "surrogateescape")
                text = month_column.sub(lambda m: m.group(1) + "%d月" % (months.index(m.group(2)) + 1) + m.group(3),
                                        text)
                line = text.encode("utf8", "surrogateescape")
            yield line
        if args.listing == "chinese":
            yield b"USER1:[000000]ODD.DAT;1  2  25-DEC-2001 22:30\r\n"

    class WireFS(AbstractedFS):
        # The base class encodes listing lines as UTF-8; re-encode them for the wire.
        def format_list(self, *a, **k):
            for line in listing_lines(self, *a, **k):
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

    base = FTPHandler
    if args.tls_cert:
        base = TLS_FTPHandler
        proto.update({k: TLS_FTPHandler.proto_cmds[k] for k in ("AUTH", "PBSZ", "PROT")})

    class Handler(base):
        proto_cmds = proto

        def pre_process_command(self, line, cmd, arg):
            if args.refuse_prot and cmd == "PROT":
                self.respond("536 PROT not available here.")
                return
            if args.record_clear and not args.strip_auth and not getattr(self, "_ssl_established", False):
                with open(args.record_clear, "a", encoding="utf8", errors="replace") as record:
                    record.write(line + "\n")
            return base.pre_process_command(self, line, cmd, arg)

        abstracted_fs = WireFS
        unicode_errors = "surrogateescape"
        _drop_this_retr = False
        _commands_this_read = 0

        def on_connect(self):
            if args.sessions_log:
                with open(args.sessions_log, "a") as log:
                    log.write("open\n")
            return base.on_connect(self)

        def on_disconnect(self):
            if args.sessions_log:
                with open(args.sessions_log, "a") as log:
                    log.write("closed\n")
            return base.on_disconnect(self)

        def handle_read(self):
            self._commands_this_read = 0
            return base.handle_read(self)

        def found_terminator(self):
            self._commands_this_read += 1
            if self._commands_this_read == 2 and args.together_log:
                with open(args.together_log, "a") as log:
                    log.write("several commands in one read\n")
            if self._commands_this_read > 1 and args.queued:
                self._in_buffer = []
                self._in_buffer_len = 0
                if args.queued == "garble":
                    self.respond("500 Command not understood.")
                return
            return base.found_terminator(self)

        def decode(self, data):
            return data.decode(wire, "surrogateescape")

        def push(self, s):
            self._push_bytes(encode(s))

        def _push_bytes(self, data):
            import asynchat
            asynchat.async_chat.push(self, data)

        def ftp_FEAT(self, line):
            if wire == "utf8":
                return base.ftp_FEAT(self, line)
            # Re-run the base class but leave UTF8 out.
            captured = []
            original = self.push
            self.push = lambda s: captured.append(s)
            try:
                base.ftp_FEAT(self, line)
            finally:
                self.push = original
            text = "".join(captured)
            lines = [x for x in text.split("\r\n") if x.strip() != "UTF8"]
            self.push("\r\n".join(lines))

        def ftp_STOR(self, file, mode="w"):
            if args.refuse_stor and args.refuse_stor in os.path.basename(file):
                self.respond("550 Not allowed to store this name.")
                return
            return base.ftp_STOR(self, file, mode)

        def on_file_received(self, file):
            # Runs before the next command is read: a SIZE right after the
            # 226 already sees the lost half.
            if args.truncate_stor and args.truncate_stor in os.path.basename(file):
                os.truncate(file, os.path.getsize(file) // 2)

        def ftp_RETR(self, file):
            self._drop_this_retr = bool(args.drop_retr) and args.drop_retr in os.path.basename(file)
            return base.ftp_RETR(self, file)

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if cmd == "RETR" and self._drop_this_retr and isproducer:
                self._drop_this_retr = False
                data = DroppingProducer(self, data)
            return base.push_dtp_data(self, data, isproducer, file, cmd)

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
            return base.ftp_RNTO(self, path)

    # Faults around a record's replacement, shared by every session.
    replacement = {"lists": 0, "held": {}, "stalled": False}

    class ReplacementFaults(Handler):
        def _refused_listing(self):
            if replacement["lists"] >= args.refuse_list:
                return False
            replacement["lists"] += 1
            self.respond("%d Listing not available now." % args.refuse_list_code)
            return True

        def ftp_LIST(self, path):
            if self._refused_listing():
                return
            return super().ftp_LIST(path)

        def ftp_MLSD(self, path):
            if self._refused_listing():
                return
            return super().ftp_MLSD(path)

        def ftp_NLST(self, path):
            if self._refused_listing():
                return
            return super().ftp_NLST(path)

        def ftp_RNFR(self, path):
            if args.rename_nothing:
                self.respond("550 Renaming is not allowed here.")
                return
            return super().ftp_RNFR(path)

        def ftp_STOR(self, file, mode="w"):
            if (args.late_stor and "late_stor_used" not in replacement
                    and re.fullmatch(args.late_stor, os.path.basename(file))):
                replacement["late_stor_used"] = True
                replacement["held"][file] = self
                return  # never answered
            return super().ftp_STOR(file, mode)

        def ftp_SIZE(self, path):
            result = super().ftp_SIZE(path)
            holder = replacement["held"].get(path)
            if holder is not None and holder is not self:
                del replacement["held"][path]
                open(path, "wb").close()
            return result

        def on_file_received(self, file):
            super().on_file_received(file)
            if args.short_stor and os.path.basename(file) == args.short_stor:
                os.truncate(file, os.path.getsize(file) // 2)

        def ftp_DELE(self, path):
            if (args.stall_after_dele and not replacement["stalled"]
                    and os.path.basename(path) == args.stall_after_dele):
                replacement["stalled"] = True
                self.fs.remove(path)
                time.sleep(args.stall_seconds)
                self.close()
                return
            return super().ftp_DELE(path)

    Handler = ReplacementFaults

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "Lumora test server ready."
    Handler.auth_failed_timeout = 0.1
    Handler.use_sendfile = False  # the dropping RETR works on the producer
    Handler.passive_ports = None
    Handler.masquerade_address = None
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler

        class DataChannel(TLS_DTPHandler):
            # libcurl starts the data channel's handshake as soon as it has
            # connected, before STOR or RETR; pyftpdlib takes readable data on a
            # channel with no transfer yet for a hang-up and closes it.
            def readable(self):
                if self._ssl_accepting or self._ssl_want_read:
                    return True
                return TLS_DTPHandler.readable(self)

        Handler.dtp_handler = DataChannel
        Handler.certfile = args.tls_cert
        Handler.tls_control_required = args.tls_required
        Handler.tls_data_required = args.tls_required
        if args.tls13_only:
            from OpenSSL import SSL

            context = SSL.Context(SSL.TLS_METHOD)
            context.set_min_proto_version(SSL.TLS1_3_VERSION)
            context.use_certificate_chain_file(args.tls_cert)
            context.use_privatekey_file(args.tls_cert)
            Handler.ssl_context = context
    if args.idle_timeout:
        Handler.timeout = args.idle_timeout
    if args.throttle:
        from pyftpdlib.handlers import ThrottledDTPHandler

        class SlowDataChannel(ThrottledDTPHandler):
            read_limit = args.throttle
            write_limit = args.throttle

        Handler.dtp_handler = SlowDataChannel

    Handler = with_session_faults(Handler, args)
    Handler = with_repeat_visit(Handler, args)
    server = FTPServer(("127.0.0.1", 0 if args.strip_auth else args.port), Handler)
    server.max_cons = 64
    if args.max_logins:
        server.max_cons_per_ip = args.max_logins
    if args.strip_auth:
        print(start_auth_stripper(server.address[1], args.port, args.record_clear), flush=True)
    else:
        print(server.address[1], flush=True)
    # pyftpdlib waits for the next socket event without a limit once nothing is
    # scheduled, so an idle timeout (or a fault's delayed step) set while it
    # waits would never fire: look at the clock every tenth of a second.
    server.serve_forever(timeout=0.1, handle_exit=False)

# --- Sessions that end mid-transfer, refused listings and FEATs, SIZE refused ---
#
#   --end-session HOW    the first STOR and the first RETR of a name holding
#                        --end-name each end their session once, at byte
#                        --end-at, in one of these orders: "control" (the
#                        control connection closes first, then the data one),
#                        "data" (the data connection closes, the control one
#                        0.3 s later without a word), "426" (data closed, then
#                        426 and the control connection closed), "421" (421,
#                        then both closed), "reset" (both reset), "final" (all
#                        the data, then the control connection closes instead
#                        of the final reply)
#   --end-times N        the first N such STORs and RETRs instead of the first
#   --refuse-listing N   the first N LIST or MLSD commands get 450
#   --refuse-feat N,..   the FEATs with these numbers (1 = the server's first) get 500
#   --feat-without-utf8 N,..  those FEATs leave UTF8 out (names still travel in UTF-8)
#   --refuse-size CODE   SIZE always gets CODE (550 or 502)
#   --session-log FILE   a line "login" at each login and "end" when a logged-in
#                        session's control connection closes, whoever closed it
#   --transfer-log FILE  a line "<verb> <name> <from> <bytes>" for each data
#                        transfer of a file once its data connection closes: STOR,
#                        APPE or RETR, the offset REST gave it, the bytes moved


def add_session_fault_options(parser):
    parser.add_argument("--end-session", default="",
                        choices=["", "control", "data", "426", "421", "reset", "final"])
    parser.add_argument("--end-name", default="")
    parser.add_argument("--end-at", type=int, default=0)
    parser.add_argument("--end-times", type=int, default=1)
    parser.add_argument("--refuse-listing", type=int, default=0)
    parser.add_argument("--refuse-feat", default="")
    parser.add_argument("--feat-without-utf8", default="")
    parser.add_argument("--refuse-size", type=int, default=0)
    parser.add_argument("--session-log", default="")
    parser.add_argument("--transfer-log", default="")


def with_session_faults(base, args):
    import struct

    counts = {"STOR": 0, "RETR": 0, "listing": 0, "FEAT": 0}
    feat_refused = {int(n) for n in args.refuse_feat.split(",") if n}
    feat_plain = {int(n) for n in args.feat_without_utf8.split(",") if n}

    def log_session(line):
        if args.session_log:
            with open(args.session_log, "a") as log:
                log.write(line + "\n")

    def end_session(handler):
        how = args.end_session
        data = handler.data_channel
        if data is not None:
            data._resp = None  # no word of pyftpdlib's own about the transfer
        if how == "reset":
            for channel in (handler, data):
                if channel is not None and channel.socket is not None:
                    channel.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            handler.close()
        elif how == "control":
            try:
                handler.socket.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            handler.close()
        elif how == "data":
            if data is not None:
                data.close()
            handler.ioloop.call_later(0.3, handler.close)
        elif how == "426":
            if data is not None:
                data.close()
            handler.respond("426 Connection closed; transfer aborted.")
            handler.close_when_done()
        elif how == "421":
            handler.respond("421 Service not available, closing control connection.")
            if data is not None:
                data.close()
            handler.close_when_done()

    class Ending:
        """Hands out the file up to the chosen byte, then ends the session."""

        def __init__(self, handler, inner):
            self.handler = handler
            self.inner = inner
            self.sent = 0

        def more(self):
            if args.end_session != "final" and self.sent >= args.end_at:
                self.handler.ioloop.call_later(0, end_session, self.handler)
                return b""
            data = self.inner.more()
            if args.end_session != "final":
                data = data[:max(0, args.end_at - self.sent)]
            self.sent += len(data)
            return data

    class DataChannel(base.dtp_handler):
        def close(self):
            if (not self._closed and args.transfer_log and self.cmd in ("STOR", "APPE", "RETR")
                    and self.file_obj is not None):
                with open(args.transfer_log, "a") as log:
                    log.write("%s %s %d %d\n" % (self.cmd, os.path.basename(self.file_obj.name),
                                                  self.cmd_channel._transfer_from,
                                                  self.tot_bytes_sent + self.tot_bytes_received))
            base.dtp_handler.close(self)

        def handle_read(self):
            base.dtp_handler.handle_read(self)
            handler = self.cmd_channel
            if (handler._ending == "STOR" and args.end_session != "final"
                    and self.tot_bytes_received >= args.end_at and not self._closed):
                handler._ending = None
                end_session(handler)

        handle_read_event = handle_read

    class Handler(base):
        dtp_handler = DataChannel
        _ending = None  # the transfer that ends this session
        _logged_in = False

        def _chosen(self, verb, path):
            if not args.end_session or args.end_name not in os.path.basename(path) or counts[verb] >= args.end_times:
                return False
            counts[verb] += 1
            self._ending = verb
            return True

        _transfer_from = 0  # the offset REST gave the transfer under way

        def ftp_STOR(self, file, mode="w"):
            self._chosen("STOR", file)
            self._transfer_from = self._restart_position
            return base.ftp_STOR(self, file, mode)

        def ftp_RETR(self, file):
            self._chosen("RETR", file)
            self._transfer_from = self._restart_position
            return base.ftp_RETR(self, file)

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if cmd == "RETR" and self._ending == "RETR" and isproducer:
                data = Ending(self, data)
                if args.end_session != "final":
                    self._ending = None
            return base.push_dtp_data(self, data, isproducer, file, cmd)

        def respond(self, resp, logfun=None):
            if self._ending and args.end_session == "final" and resp.startswith("226"):
                self._ending = None
                self.ioloop.call_later(0, self.close)
                return
            if logfun is None:
                return base.respond(self, resp)
            return base.respond(self, resp, logfun)

        def _refuse_listing(self):
            if counts["listing"] >= args.refuse_listing:
                return False
            counts["listing"] += 1
            self.respond("450 Directory listing not available now.")
            return True

        def ftp_LIST(self, path):
            if not self._refuse_listing():
                return base.ftp_LIST(self, path)

        def ftp_MLSD(self, path):
            if not self._refuse_listing():
                return base.ftp_MLSD(self, path)

        def ftp_FEAT(self, line):
            counts["FEAT"] += 1
            if counts["FEAT"] in feat_refused:
                self.respond("500 Command \"FEAT\" not understood.")
                return
            if counts["FEAT"] not in feat_plain:
                return base.ftp_FEAT(self, line)
            captured = []
            original = self.push
            self.push = lambda s: captured.append(s)
            try:
                base.ftp_FEAT(self, line)
            finally:
                self.push = original
            lines = [x for x in "".join(captured).split("\r\n") if x.strip() != "UTF8"]
            self.push("\r\n".join(lines))

        def ftp_SIZE(self, path):
            if args.refuse_size:
                self.respond("%d SIZE not allowed here." % args.refuse_size)
                return
            return base.ftp_SIZE(self, path)

        def on_login(self, username):
            self._logged_in = True
            log_session("login")
            return base.on_login(self, username)

        def close(self):
            if self._logged_in:
                self._logged_in = False
                log_session("end")
            return base.close(self)

    return Handler


# --- What a repeat visit uses: digests, file times, restarts ---
#
#   --hash FORM          the server computes digests: "sha256", "sha1", "md5",
#                        "crc32" offer HASH with that algorithm and the weaker
#                        ones, MD5 (or the weakest) the current one, so that a
#                        client must choose with OPTS HASH; "xsha256", "xsha1",
#                        "xmd5", "xcrc" offer that one older X command alone;
#                        "none" (the default) offers nothing
#   --hash-refused TEXT  digests of a name containing TEXT are refused (550)
#   --refuse-rest        no REST: left out of FEAT, and not understood
#   --refuse-rest-quietly
#                        FEAT offers REST STREAM, yet REST is refused (550)
#   --times FORM         how file times are set: "mfmt" (pyftpdlib's own),
#                        "site-utime" (no MFMT; SITE UTIME name atime mtime
#                        ctime UTC), "none" (no MFMT, SITE UTIME refused),
#                        "mdtm-query" (as "none", and a two-argument MDTM is
#                        answered as a query of the file's time, unchanged)
#   --refuse-mdtm        no MDTM: left out of FEAT, and not understood
#   --command-log FILE   append the verb of every command after login to FILE,
#                        with its number for REST ("REST 1024"), one a line


def add_repeat_visit_options(parser):
    parser.add_argument("--hash", default="none",
                        choices=["none", "sha256", "sha1", "md5", "crc32", "xsha256", "xsha1", "xmd5", "xcrc"])
    parser.add_argument("--hash-refused", default="")
    parser.add_argument("--refuse-rest", action="store_true")
    parser.add_argument("--refuse-rest-quietly", action="store_true")
    parser.add_argument("--times", default="mfmt", choices=["mfmt", "site-utime", "none", "mdtm-query"])
    parser.add_argument("--command-log", default="")
    parser.add_argument("--refuse-mdtm", action="store_true")


def with_repeat_visit(base, args):
    import calendar
    import hashlib
    import zlib

    class Crc32:
        def __init__(self):
            self.value = 0

        def update(self, data):
            self.value = zlib.crc32(data, self.value)

        def hexdigest(self):
            return "%08x" % (self.value & 0xFFFFFFFF)

    makers = {"SHA-256": hashlib.sha256, "SHA-1": hashlib.sha1, "MD5": hashlib.md5, "CRC32": Crc32}
    strongest_first = ["SHA-256", "SHA-1", "MD5", "CRC32"]
    x_commands = {"XSHA256": "SHA-256", "XSHA1": "SHA-1", "XMD5": "MD5", "XCRC": "CRC32"}
    offered = []
    x_offered = {}
    if args.hash.startswith("x"):
        command = args.hash.upper()
        x_offered[command] = x_commands[command]
    elif args.hash != "none":
        name = {"sha256": "SHA-256", "sha1": "SHA-1", "md5": "MD5", "crc32": "CRC32"}[args.hash]
        offered = strongest_first[strongest_first.index(name):]

    proto = dict(base.proto_cmds)
    if args.refuse_rest:
        proto.pop("REST", None)
    if args.times != "mfmt":
        proto.pop("MFMT", None)
    if args.refuse_mdtm:
        proto.pop("MDTM", None)

    class Handler(base):
        proto_cmds = proto
        current = ("MD5" if "MD5" in offered else offered[-1]) if offered else None
        _hash_current = None

        def __init__(self, *a, **k):
            base.__init__(self, *a, **k)
            self._extra_feats = list(self._extra_feats) + list(x_offered)
            if offered:
                self._extra_feats.append("HASH " + ";".join(n + ("*" if n == self.current else "") for n in offered))

        def pre_process_command(self, line, cmd, arg):
            if self.authenticated and args.command_log:
                with open(args.command_log, "a") as log:
                    log.write((cmd + " " + arg if cmd == "REST" else cmd) + "\n")
            if self.authenticated:
                if cmd == "REST" and args.refuse_rest_quietly:
                    return self.respond("550 Restarts are not allowed here.")
                if cmd == "HASH" and offered:
                    return self._digest(self._hash_current or self.current, arg, True)
                if cmd in x_offered:
                    return self._digest(x_offered[cmd], arg, False)
                if cmd == "OPTS" and offered and arg.upper().startswith("HASH"):
                    choice = arg[4:].strip().upper()
                    if not choice:
                        return self.respond("200 " + (self._hash_current or self.current))
                    if choice not in offered:
                        return self.respond("501 Unknown algorithm.")
                    self._hash_current = choice
                    return self.respond("200 " + choice)
                if cmd == "SITE" and arg.upper().startswith("UTIME "):
                    return self._site_utime(arg[6:])
                if cmd == "MDTM" and args.times == "mdtm-query" and re.match(r"\d{14} ", arg):
                    path = self.fs.ftp2fs(arg[15:])
                    if not self.fs.isfile(path):
                        return self.respond("550 No such file.")
                    return self.respond("213 " + time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path))))
            return base.pre_process_command(self, line, cmd, arg)

        def _digest(self, algorithm, name, by_hash):
            if not name:
                return self.respond("501 No file name given.")
            path = self.fs.ftp2fs(name)
            if args.hash_refused and args.hash_refused in os.path.basename(path):
                return self.respond("550 Digest not available for this file.")
            if not self.fs.isfile(path):
                return self.respond("550 No such file.")
            digest = makers[algorithm]()
            with open(path, "rb") as data:
                for piece in iter(lambda: data.read(65536), b""):
                    digest.update(piece)
            size = os.path.getsize(path)
            if by_hash:
                end = max(0, size - 1)
                return self.respond("213 %s 0-%d %s %s" % (algorithm, end, digest.hexdigest(), name))
            return self.respond("250 " + digest.hexdigest().upper())

        def _site_utime(self, rest):
            if args.times != "site-utime":
                return self.respond("500 SITE UTIME not understood.")
            # "name atime mtime ctime UTC": the name may hold spaces.
            parts = rest.rsplit(" ", 4)
            if len(parts) != 5 or parts[4].upper() != "UTC":
                return self.respond("501 Syntax: SITE UTIME name atime mtime ctime UTC.")
            path = self.fs.ftp2fs(parts[0])
            if not self.fs.isfile(path):
                return self.respond("550 No such file.")
            try:
                mtime = calendar.timegm(time.strptime(parts[2], "%Y%m%d%H%M%S"))
                atime = calendar.timegm(time.strptime(parts[1], "%Y%m%d%H%M%S"))
            except ValueError:
                return self.respond("501 Bad time.")
            os.utime(path, (atime, mtime))
            return self.respond("200 UTIME command successful.")

    return Handler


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
    global PORT
    PORT = args.port
    if args.silent:
        serve_silently()
    elif args.vsftpd:
        serve_with_vsftpd(args.vsftpd)
    else:
        serve(args)


if __name__ == "__main__":
    main()

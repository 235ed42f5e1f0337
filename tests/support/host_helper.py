"""Does on the Linux host what the Windows build's tests, under Wine, cannot do
themselves: starts, freezes and stops FTP test servers, and makes symbolic links.

Listens on 127.0.0.1 with a free port, prints that port on the first line of
stdout, then serves requests until killed. One request per connection, one line
of tab-separated fields, one line of answer:

  start <argument>...  runs ftp_server.py with these arguments (host paths) in a
                       process group of its own; answers "<id> <port>", or
                       "error <text>" with what the server wrote on stderr
  freeze <id>          stops the server's group (SIGSTOP): a hung server
  stop <id>            ends the group (SIGTERM, then SIGKILL after 2 s)
  link <target> <path> makes <path> a symbolic link to <target>; answers "ok"
  unlink <path>        removes that symbolic link (never what it points to)
  realpath <path>      answers the path with every link resolved
  write <path> <hex>   writes these bytes (hex digits) to the file <path>, making
                       its folders: names Windows cannot hold (":", control
                       characters, backslashes); answers "ok"
  remove <path>        removes a test's temporary folder (its name starts with
                       "lumora-test-") with all it holds; answers "ok"
  run <command>        runs the command with /bin/sh (openssl, for instance);
                       answers "<exit status> <its output>", the output's line
                       breaks turned into spaces

Every server still running goes when the launcher is killed (SIGTERM).
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ftp_server.py")
START_LIMIT = 20
servers = {}


def start(arguments):
    errors = tempfile.TemporaryFile()
    environment = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    process = subprocess.Popen(
        ["/usr/bin/python3", SERVER] + arguments,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=errors,
        env=environment,
        start_new_session=True,
    )
    line = b""
    deadline = time.monotonic() + START_LIMIT
    while b"\n" not in line and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(process.stdout.fileno(), 64)
        if not chunk:
            break
        line += chunk
    process.stdout.close()
    try:
        port = int(line.split(b"\n")[0])
    except ValueError:
        port = 0
    if port <= 0:
        stop_process(process)
        errors.seek(0)
        text = errors.read().decode("utf-8", "replace").replace("\n", " ").replace("\t", " ")
        return "error the FTP test server did not start: " + text
    servers[process.pid] = process
    return "%d %d" % (process.pid, port)


def stop_process(process):
    for sig in (signal.SIGTERM, signal.SIGCONT):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
    try:
        process.wait(2)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def answer(request):
    fields = request.split("\t")
    if fields[0] == "start":
        return start(fields[1:])
    if fields[0] == "link" and len(fields) == 3:
        os.symlink(fields[1], fields[2])
        return "ok"
    if fields[0] == "realpath" and len(fields) == 2:
        return os.path.realpath(fields[1])
    if fields[0] == "write" and len(fields) == 3:
        os.makedirs(os.path.dirname(fields[1]), exist_ok=True)
        with open(fields[1], "wb") as out:
            out.write(bytes.fromhex(fields[2]))
        return "ok"
    if fields[0] == "remove" and len(fields) == 2:
        if not os.path.basename(fields[1]).startswith("lumora-test-"):
            return "error not a test folder"
        shutil.rmtree(fields[1], ignore_errors=True)
        return "ok"
    if fields[0] == "run" and len(fields) == 2:
        done = subprocess.run(
            ["/bin/sh", "-c", fields[1]], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        return "%d %s" % (done.returncode, " ".join(done.stdout.decode("utf-8", "replace").split("\n")).strip())
    if fields[0] == "unlink" and len(fields) == 2:
        if os.path.islink(fields[1]):
            os.unlink(fields[1])
        return "ok"
    process = servers.get(int(fields[1])) if len(fields) == 2 and fields[1].isdigit() else None
    if process is None:
        return "error no such server"
    if fields[0] == "freeze":
        os.killpg(process.pid, signal.SIGSTOP)
        return "ok"
    if fields[0] == "stop":
        stop_process(servers.pop(process.pid))
        return "ok"
    return "error unknown request"


def end(signum, frame):
    for process in list(servers.values()):
        stop_process(process)
    sys.exit(0)


def main():
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        with connection:
            data = b""
            while not data.endswith(b"\n"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
            try:
                reply = answer(data.decode("utf-8").rstrip("\r\n"))
            except Exception as error:  # the test sees the fault instead of a hang
                reply = "error " + str(error).replace("\n", " ")
            connection.sendall((reply + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A tree of relays under thousands of clients, on loopback (run by bench/relay-tree.sh, which builds the relay).

A stub root on 127.0.0.1; MIDDLE relays under it and LEAVES under each of those, each relay with its own data
folder and port, each road upward (registrations, reports, downloads) set to its parent. A relay takes a
connection from 127.0.0.1 for its own machine's client, so each child reaches its parent through a link: a
forwarder on 127.0.0.1 that connects on to the parent from an address of the child's own (127.0.0.10 and up).
The clients are asyncio tasks, each from its own address 127.x.y.z (x from 1), spread over the leaves; at most
CONCURRENCY of them have a request open at once.

Rounds, each bounded in time: every client registers; every client posts a report; every client asks for one
download and fetches it once its leaf has it. For each: what the root received (lost: never; duplicated: more
than once), the time the round took, and for each relay its CPU seconds and resident size before, at the peak
and after (QUIET seconds after the last round).

Usage: relay-tree.py BUILD_DIR SOURCE_DIR [CLIENTS [MIDDLE [LEAVES [CONCURRENCY [QUIET]]]]]
       (2997 clients, 3 middle relays, 3 leaves each, 200 at once, 30 s)
"""
import asyncio
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

BUILD, SOURCE = sys.argv[1], sys.argv[2]
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 2997
MIDDLE = int(sys.argv[4]) if len(sys.argv) > 4 else 3
LEAVES = int(sys.argv[5]) if len(sys.argv) > 5 else 3
CONCURRENCY = int(sys.argv[6]) if len(sys.argv) > 6 else 200
QUIET = int(sys.argv[7]) if len(sys.argv) > 7 else 30
ROUND_LIMIT = int(os.environ.get("KIV_BENCH_ROUND_LIMIT", "180"))  # seconds: a round that takes longer is cut off and its shortfall counted
TICK = os.sysconf("SC_CLK_TCK")
FILE = os.urandom(200 * 1024)
FILE_SHA1 = hashlib.sha1(FILE).hexdigest()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def client_address(i):
    return f"127.{1 + i // 62500}.{(i // 250) % 250 + 1}.{i % 250 + 2}"


# ---- the root ------------------------------------------------------------------------------------------------

class Root:
    def __init__(self):
        self.registrations = {}  # client address -> times seen
        self.reports = {}        # report marker -> times seen
        self.download_requests = {}  # peer -> count
        self.file_fetches = {}   # peer -> count
        self.other = 0
        self.next_id = 100000

    @staticmethod
    def unwrap(data, out, depth=0):
        if depth > 16:
            return
        head = data[:7]
        if head in (b"##SN001", b"##SC001"):
            content = data[12:]
            if head == b"##SC001":
                try:
                    content = zlib.decompress(content)
                except zlib.error:
                    return
            Root.unwrap(content, out, depth + 1)
        elif data.startswith(b"PRFILE:"):
            at = 0
            while at + 15 <= len(data) and data[at:at + 7] == b"PRFILE:":
                length = int.from_bytes(data[at + 7:at + 15], "big")
                Root.unwrap(data[at + 15:at + 15 + length], out, depth + 1)
                at += 15 + length
        else:
            out.append(data)

    def answer(self, method, target, body, peer):
        path, _, query = target.partition("?")
        lower = path.lower()
        if lower.endswith("/clientregister.exe"):
            params = urllib.parse.parse_qs(query)
            for adapter in params.get("AdapterInfo", []):
                parts = adapter.split("_")
                if len(parts) >= 3:
                    self.registrations[parts[2]] = self.registrations.get(parts[2], 0) + 1
                    break
            self.next_id += 1
            text = f"Success\r\n{self.next_id}\r\n1\r\n52311\r\n0\r\n".encode()
            return 200, [("x-tavrix-clientregister-status", "Success"),
                         ("x-tavrix-itclient-computerid", f"{self.next_id},1,52311,0")], text
        if lower.endswith("/postresults.exe"):
            reports = []
            Root.unwrap(body, reports)
            for report in reports:
                for marker in re.findall(rb"kivbench-report-\d+", report):
                    key = marker.decode()
                    self.reports[key] = self.reports.get(key, 0) + 1
            return 200, [("x-tavrix-itclient-status", "1")], b"1"
        if lower.endswith("/downloadrequest"):
            self.download_requests[peer] = self.download_requests.get(peer, 0) + 1
            lines = [line for line in body.decode(errors="replace").split("\n")[1:] if line]
            out = "0\n"
            for line in lines:
                fields = dict(f.split("=", 1) for f in line.split(",") if "=" in f)
                out += f"aid={fields.get('aid', '1')},index={fields.get('index', 'null')},sha1={fields.get('sha1', '')},status=Available\n"
            return 200, [("Content-Type", "text/plain")], out.encode()
        if lower.endswith("/qvmirror/downloads/sha1/" + FILE_SHA1):
            self.file_fetches[peer] = self.file_fetches.get(peer, 0) + 1
            return 200, [("Content-Type", "application/octet-stream")], FILE
        self.other += 1
        return 404, [], b""

    async def serve(self, reader, writer):
        peer = writer.get_extra_info("peername")[0]
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                lines = head.decode(errors="replace").split("\r\n")
                method, target = lines[0].split(" ")[:2]
                fields = {}
                for line in lines[1:]:
                    if ":" in line:
                        name, value = line.split(":", 1)
                        fields[name.strip().lower()] = value.strip()
                body = b""
                if "content-length" in fields:
                    body = await reader.readexactly(int(fields["content-length"]))
                elif fields.get("transfer-encoding", "").lower() == "chunked":
                    while True:
                        size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
                        if size == 0:
                            await reader.readuntil(b"\r\n")
                            break
                        body += await reader.readexactly(size)
                        await reader.readexactly(2)
                status, extra, content = self.answer(method, target, body, peer)
                if method == "HEAD":
                    content_out = b""
                else:
                    content_out = content
                response = f"HTTP/1.1 {status} {'OK' if status == 200 else 'Not Found'}\r\n"
                for name, value in extra:
                    response += f"{name}: {value}\r\n"
                response += f"Content-Length: {len(content)}\r\n\r\n"
                writer.write(response.encode() + content_out)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ValueError, asyncio.LimitOverrunError,
                asyncio.CancelledError):
            pass
        finally:
            writer.close()


# ---- links between relays --------------------------------------------------------------------------------------

async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def start_link(source, port):
    async def carry(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
    server = await asyncio.start_server(carry, "127.0.0.1", 0)
    return server, server.sockets[0].getsockname()[1]


# ---- relays -----------------------------------------------------------------------------------------------------

class Relay:
    def __init__(self, name, parent_url, computer_id, masthead, work):
        self.name = name
        self.parent_port = int(parent_url.rsplit(":", 1)[1])
        self.port = free_port()
        self.root = os.path.join(work, name)
        self.proc = None
        self.cpu0 = 0
        self.rss = {"before": 0, "peak": 0, "after": 0}
        env = dict(os.environ, KIV_ROOT=self.root, KIV_PORT=str(self.port), KIV_PARENT=parent_url)
        subprocess.run([os.path.join(SOURCE, "tools/make-run-data.sh")], env=env, check=True)
        relay = os.path.join(self.root, "var/opt/KIVRelay")
        client = os.path.join(self.root, "var/opt/KIVClient")
        with open(os.path.join(relay, "kivrelay.config"), "a") as f:
            for key, value in [
                ("_KIVRelay_PostResults_ResultTimeLimit", "1"),
                ("_KIVRelay_HTTPServer_MaxConnections", "20000"),
                # A relay asks its parent again at its client's next request, as the end-to-end tree cases set
                # it: at the default it waits its retry period after its parent's first "InProcess".
                ("_KIVGather_Download_RetryMinutes", os.environ.get("KIV_BENCH_RETRY_MINUTES", "0")),
            ]:
                f.write(f"[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\{key}]\nvalue = {value}\n\n")
        # The relay's own computer ID, beside its client storage path (as the end-to-end runner writes it).
        config = os.path.join(relay, "kivrelay.config")
        with open(config) as f:
            text = f.read()
        text = text.replace(f"StoragePath = {client}\n", f"StoragePath = {client}\nComputerId = {computer_id}\n", 1)
        with open(config, "w") as f:
            f.write(text)
        self.env = dict(os.environ, KIV_ROOT=self.root, KIV_LIBPATH=os.path.join(BUILD, "lib"),
                        KIVClientActionMastheadPath=masthead, LANG="C.UTF-8")

    def start(self):
        self.proc = subprocess.Popen([os.path.join(BUILD, "KIVRelay"), "-noservice"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def resident_mib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0

    def cpu_seconds(self):
        try:
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            return 0

    def sockets_to(self, port):
        """Its established TCP connections to 127.0.0.1:port (its descriptors matched with the kernel's table)."""
        mine = set()
        fd_dir = f"/proc/{self.proc.pid}/fd"
        try:
            for entry in os.listdir(fd_dir):
                try:
                    target = os.readlink(os.path.join(fd_dir, entry))
                except OSError:
                    continue
                if target.startswith("socket:["):
                    mine.add(target[8:-1])
        except OSError:
            return 0
        wanted = f"0100007F:{port:04X}"
        found = set()
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                if len(fields) > 9 and fields[2] == wanted and fields[3] == "01" and fields[9] in mine:
                    found.add(fields[9])
        return len(found)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


async def wait_listening(port, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            _, w = await asyncio.open_connection("127.0.0.1", port)
            w.close()
            return True
        except OSError:
            await asyncio.sleep(0.1)
    return False


# ---- clients ----------------------------------------------------------------------------------------------------

async def request(address, port, raw, limit=60):
    """One request on a connection of its own from the address; (status, body) or (0, b"")."""
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0)), limit)
    except (OSError, asyncio.TimeoutError):
        return 0, b""
    try:
        writer.write(raw)
        await writer.drain()
        data = await asyncio.wait_for(reader.read(), limit)
    except (OSError, asyncio.TimeoutError):
        return 0, b""
    finally:
        writer.close()
    head, _, body = data.partition(b"\r\n\r\n")
    try:
        return int(head.split(b" ", 2)[1]), body
    except (IndexError, ValueError):
        return 0, b""


def register_request(i):
    a = client_address(i)
    mac = f"02-11-{(i >> 24) & 255:02x}-{(i >> 16) & 255:02x}-{(i >> 8) & 255:02x}-{i & 255:02x}"
    return (f"GET /cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe&Body=0&SequenceNumber=1"
            f"&ClientVersion=10.0.1.2&AdapterInfo={mac}_127.0.0.0/8_{a}_1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Connection: close\r\n\r\n").encode()


def report_request(i):
    body = f"<report>kivbench-report-{i}</report>\n".encode()
    return (f"POST /cgi-bin/qvtrennavar/PostResults.exe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


def download_request():
    body = (f"0\naid=7,index=null,sha1={FILE_SHA1},size={len(FILE)},"
            f"url=http%3A%2F%2F127.0.0.3%3A1%2Fbench.bin\n").encode()
    return (f"POST /cgi-bin/DownloadRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body


FETCH = (f"GET /qvmirror/downloads/sha1/{FILE_SHA1} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
         ).encode()


# ---- the run ----------------------------------------------------------------------------------------------------

async def sample(relays, stop):
    while not stop.is_set():
        for r in relays:
            r.rss["peak"] = max(r.rss["peak"], r.resident_mib())
        try:
            await asyncio.wait_for(stop.wait(), 0.1)
        except asyncio.TimeoutError:
            pass


async def run_round(name, relays, work):
    """work: list of coroutine factories; returns (answered, seconds)."""
    gate = asyncio.Semaphore(CONCURRENCY)
    answered = 0

    async def one(factory):
        nonlocal answered
        async with gate:
            if await factory():
                answered += 1
    start = time.monotonic()
    try:
        await asyncio.wait_for(asyncio.gather(*[one(f) for f in work]), ROUND_LIMIT)
    except asyncio.TimeoutError:
        pass
    return answered, time.monotonic() - start


async def until(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        await asyncio.sleep(0.05)
    return condition()


async def main():
    # Connections still open when the run ends are dropped with the loop: nothing to report about them.
    asyncio.get_running_loop().set_exception_handler(lambda loop, context: None)
    work = tempfile.mkdtemp(prefix="kiv-relay-tree.")
    root = Root()
    server = await asyncio.start_server(root.serve, "127.0.0.1", 0, limit=1 << 24)
    root_port = server.sockets[0].getsockname()[1]
    masthead = os.path.join(work, "actionsite.afxm")
    subprocess.run([os.path.join(SOURCE, "tools/pki/make-dev-masthead.sh"), masthead], check=True,
                   stdout=subprocess.DEVNULL)
    relays, leaves, links = [], [], []
    source = 10
    try:
        for m in range(MIDDLE):
            middle = Relay(f"m{m}", f"http://127.0.0.1:{root_port}", 1000 + m, masthead, work)
            relays.append(middle)
        for m, middle in enumerate(list(relays)):
            for l in range(LEAVES):
                link, link_port = await start_link(f"127.0.0.{source}", middle.port)
                source += 1
                links.append(link)
                leaf = Relay(f"m{m}l{l}", f"http://127.0.0.1:{link_port}", 2000 + 10 * m + l, masthead, work)
                relays.append(leaf)
                leaves.append(leaf)
        for r in relays:
            r.start()
        for r in relays:
            if not await wait_listening(r.port):
                print(f"relay {r.name} did not listen", file=sys.stderr)
                return 1
        await asyncio.sleep(3)
        for r in relays:
            r.rss["before"] = r.resident_mib()
            r.rss["peak"] = r.rss["before"]
            r.cpu0 = r.cpu_seconds()
        stop = asyncio.Event()
        sampler = asyncio.create_task(sample(relays, stop))
        print(f"tree: root, {MIDDLE} middle relays, {len(leaves)} leaves; {CLIENTS} clients, {CONCURRENCY} at once")

        def leaf_of(i):
            return leaves[i % len(leaves)]

        # Registrations.
        def reg(i):
            async def go():
                status, _ = await request(client_address(i), leaf_of(i).port, register_request(i))
                return status == 200
            return go
        answered, seconds = await run_round("registrations", relays, [reg(i) for i in range(CLIENTS)])
        addresses = {client_address(i) for i in range(CLIENTS)}
        seen = {a: n for a, n in root.registrations.items() if a in addresses}
        print(f"registrations: {answered} of {CLIENTS} answered 200 in {seconds:.1f} s; at the root "
              f"{len(seen)} clients, lost {CLIENTS - len(seen)}, duplicated {sum(1 for n in seen.values() if n > 1)}")

        # Reports.
        def rep(i):
            async def go():
                status, _ = await request(client_address(i), leaf_of(i).port, report_request(i))
                return status == 200
            return go
        start = time.monotonic()
        answered, seconds = await run_round("reports", relays, [rep(i) for i in range(CLIENTS)])
        markers = {f"kivbench-report-{i}" for i in range(CLIENTS)}
        await until(lambda: markers.issubset(root.reports), ROUND_LIMIT)
        all_in = time.monotonic() - start
        got = {k: n for k, n in root.reports.items() if k in markers}
        print(f"reports: {answered} of {CLIENTS} answered 200 in {seconds:.1f} s; at the root {len(got)} after "
              f"{all_in:.1f} s, lost {CLIENTS - len(got)}, duplicated {sum(1 for n in got.values() if n > 1)}")

        # Downloads: every client asks, then fetches from its leaf once the leaf has the file.
        start = time.monotonic()

        def dl(i):
            async def go():
                status, _ = await request(client_address(i), leaf_of(i).port, download_request())
                return status == 200
            return go
        asked, _ = await run_round("download requests", relays, [dl(i) for i in range(CLIENTS)])
        have = set()
        polls = 0

        def fetch(i):
            async def go():
                nonlocal polls
                end = time.monotonic() + ROUND_LIMIT
                # A client asks again until its leaf answers Available, then fetches the file.
                while time.monotonic() < end:
                    polls += 1
                    status, body = await request(client_address(i), leaf_of(i).port, download_request())
                    if status == 200 and b"status=Available" in body:
                        status, body = await request(client_address(i), leaf_of(i).port, FETCH)
                        if status == 200 and body == FILE:
                            have.add(i)
                            return True
                    await asyncio.sleep(1)
                return False
            return go
        fetched, _ = await run_round("downloads", relays, [fetch(i) for i in range(CLIENTS)])
        seconds = time.monotonic() - start
        requests_at_root = sum(root.download_requests.values())
        fetches_at_root = sum(root.file_fetches.values())
        print(f"downloads: {asked} of {CLIENTS} requests answered 200; {fetched} clients had the 200 kB file "
              f"{seconds:.1f} s after the first ask ({polls} polls, {polls / max(1, CLIENTS):.1f} a client); "
              f"at the root {requests_at_root} DownloadRequest and {fetches_at_root} fetches of the file "
              f"({MIDDLE} middle relays)")

        upstream_end = {r.name: r.sockets_to(r.parent_port) for r in relays}
        await asyncio.sleep(QUIET)
        stop.set()
        await sampler
        print(f"relays (CPU seconds over the rounds; resident MiB before, at the peak, {QUIET} s after; open "
              f"connections to the parent at the end of the rounds and {QUIET} s after):")
        for r in relays:
            r.rss["after"] = r.resident_mib()
            print(f"  {r.name:6} cpu {r.cpu_seconds() - r.cpu0:6.2f} s  rss {r.rss['before']:6.1f} "
                  f"{r.rss['peak']:6.1f} {r.rss['after']:6.1f}  after/before {r.rss['after'] / max(1, r.rss['before']):.2f}"
                  f"  upstream {upstream_end[r.name]:4} {r.sockets_to(r.parent_port):4}")
        print(f"root: {root.other} other requests answered 404")
        return 0
    finally:
        for r in relays:
            r.stop()
        for link in links:
            link.close()
        server.close()
        if os.environ.get("KIV_BENCH_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))

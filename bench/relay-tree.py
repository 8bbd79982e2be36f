#!/usr/bin/env python3
"""A tree of relays under thousands of clients, on loopback (run by bench/relay-tree.sh, which builds the relay).

A stub root on 127.0.0.1; MIDDLE relays under it and LEAVES under each of those, each relay with its own data
folder and port, each road upward (registrations, reports, downloads) set to its parent. A relay takes a
connection from 127.0.0.1 for its own machine's client, so each child reaches its parent through a link: a
forwarder on 127.0.0.1 that connects on to the parent from an address of the child's own (127.0.0.10 and up).
The clients are asyncio tasks, each from its own address 127.x.y.z (x from 1), spread over the leaves; at most
CONCURRENCY of them have a request open at once.

As a deployment has it, each child relay's own client is registered at its parent as a relay (from the child's
address, with the child's computer ID), every relay holds the development credentials, and each parent sends its
notifications (the download pings among them) over TLS to one port of its children's addresses, where a
forwarder passes them on to the child's own port. The relays keep their default download retry interval (ten
minutes): a file comes down on the parents' pings and answers, not on asking again.

Rounds, each bounded in time: every client registers; every client posts a report; every client asks for one
download and fetches it once its leaf has it. For each: what the root received (lost: never; duplicated: more
than once), the time the round took, and for each relay its CPU seconds and resident size before, at the peak
and after (QUIET seconds after the last round).

Usage: relay-tree.py BUILD_DIR SOURCE_DIR [CLIENTS [MIDDLE [LEAVES [CONCURRENCY [QUIET]]]]]
       (2997 clients, 3 middle relays, 3 leaves each, 200 at once, 30 s)
Environment: KIV_BENCH_ROUNDS, the rounds to run, comma-separated (registrations,reports,downloads; a fresh
tree's first posts at once: reports); KIV_BENCH_RETRY_MINUTES, the relays' download retry interval (unset: their
default); KIV_BENCH_RELAY_CPUS and KIV_BENCH_CLIENT_CPUS, taskset core lists for the relays and for this program.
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
ROUNDS = set(os.environ.get("KIV_BENCH_ROUNDS", "registrations,reports,downloads").split(","))
RETRY_MINUTES = os.environ.get("KIV_BENCH_RETRY_MINUTES", "")
RELAY_CPUS = os.environ.get("KIV_BENCH_RELAY_CPUS", "")
CLIENT_CPUS = os.environ.get("KIV_BENCH_CLIENT_CPUS", "")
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
        self.relay_ids = {}      # a child relay's address -> its computer ID, the answer to its own registration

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
            address = None
            for adapter in params.get("AdapterInfo", []):
                parts = adapter.split("_")
                if len(parts) >= 3:
                    address = parts[2]
                    self.registrations[address] = self.registrations.get(address, 0) + 1
                    break
            # A child relay's client is given the relay's own computer ID, as the root of a deployment gives it:
            # its parent routes the notifications for the computers below it by that ID.
            if address in self.relay_ids:
                computer_id = self.relay_ids[address]
            else:
                self.next_id += 1
                computer_id = self.next_id
            text = f"Success\r\n{computer_id}\r\n1\r\n52311\r\n0\r\n".encode()
            return 200, [("x-tavrix-clientregister-status", "Success"),
                         ("x-tavrix-itclient-computerid", f"{computer_id},1,52311,0")], text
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

class Count:
    def __init__(self):
        self.value = 0


async def pipe(reader, writer, marker=None, count=None):
    """Carries bytes one way; with a marker, counts its occurrences in the stream (also across reads)."""
    tail = b""
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if marker is not None:
                seen = tail + data
                count.value += seen.count(marker)
                tail = seen[-(len(marker) - 1):]
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


DOWNLOAD_REQUEST = b"POST /DownloadRequest HTTP/1."


async def start_link(source, port):
    """A child's road to its parent: from 127.0.0.1 on to the parent's port from the child's address. Counts the
    child's DownloadRequest posts."""
    posts = Count()

    async def carry(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, up_writer, DOWNLOAD_REQUEST, posts), pipe(up_reader, writer))
    server = await asyncio.start_server(carry, "127.0.0.1", 0)
    return server, server.sockets[0].getsockname()[1], posts


async def start_ping_listeners(addresses, targets):
    """One port on every child's address, where its parent sends its notifications (the parent's
    PingRequestPort): each connection goes on to the port that targets names for the address, which is filled
    in once the children have theirs. Returns the servers, the port and a count of connections per address."""
    connections = {a: 0 for a in addresses}

    def carry_for(address):
        async def carry(reader, writer):
            connections[address] += 1
            try:
                up_reader, up_writer = await asyncio.open_connection("127.0.0.1", targets[address])
            except (OSError, KeyError):
                writer.close()
                return
            await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))
        return carry
    for _ in range(50):
        port = free_port()
        servers = []
        try:
            for a in addresses:
                servers.append(await asyncio.start_server(carry_for(a), a, port))
            return servers, port, connections
        except OSError:
            for server in servers:
                server.close()
    raise RuntimeError("no port free on every child's address")


# ---- relays -----------------------------------------------------------------------------------------------------

class Relay:
    def __init__(self, name, parent_url, computer_id, masthead, work, ping_port=None):
        self.name = name
        self.computer_id = computer_id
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
        settings = [
            ("_KIVRelay_PostResults_ResultTimeLimit", "1"),
            ("_KIVRelay_HTTPServer_MaxConnections", "20000"),
        ]
        if RETRY_MINUTES:
            settings.append(("_KIVGather_Download_RetryMinutes", RETRY_MINUTES))
        if ping_port is not None:
            # Its children's notifications go over TLS to this port of their addresses.
            settings.append(("_Trennavar Server_ClientRegister_PingRequestPort", str(ping_port)))
        with open(os.path.join(relay, "kivrelay.config"), "a") as f:
            for key, value in settings:
                f.write(f"[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\{key}]\nvalue = {value}\n\n")
        # The relay's client credentials from the development PKI: a parent checks its children's TLS chains
        # against their CA certificate when it sends them notifications.
        pki = os.path.join(SOURCE, "tools/pki/dev")
        store = os.path.join(client, "KeyStorage")
        os.makedirs(store, exist_ok=True)
        for name_in_store, source in [("__ClientCertLegacy.crt", "relay.cert.pem"),
                                      ("__ClientCACertLegacy.crt", "owner.cert.pem"),
                                      ("__ClientKey.pvk", "relay.key.pem")]:
            shutil.copyfile(os.path.join(pki, source), os.path.join(store, name_in_store))
            os.chmod(os.path.join(store, name_in_store), 0o600)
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
        pin = ["taskset", "-c", RELAY_CPUS] if RELAY_CPUS else []
        self.proc = subprocess.Popen(pin + [os.path.join(BUILD, "KIVRelay"), "-noservice"], env=self.env,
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

async def request(address, port, raw, limit=60, with_head=False):
    """One request on a connection of its own from the address; (status, body) or (0, b""), and the head too
    when asked."""
    def result(status, body, head=b""):
        return (status, body, head) if with_head else (status, body)
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0)), limit)
    except (OSError, asyncio.TimeoutError):
        return result(0, b"")
    try:
        writer.write(raw)
        await writer.drain()
        data = await asyncio.wait_for(reader.read(), limit)
    except (OSError, asyncio.TimeoutError):
        return result(0, b"")
    finally:
        writer.close()
    head, _, body = data.partition(b"\r\n\r\n")
    try:
        return result(int(head.split(b" ", 2)[1]), body, head)
    except (IndexError, ValueError):
        return result(0, b"")


def register_request(i):
    a = client_address(i)
    mac = f"02-11-{(i >> 24) & 255:02x}-{(i >> 16) & 255:02x}-{(i >> 8) & 255:02x}-{i & 255:02x}"
    return (f"GET /cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe&Body=0&SequenceNumber=1"
            f"&ClientVersion=10.0.1.2&AdapterInfo={mac}_127.0.0.0/8_{a}_1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Connection: close\r\n\r\n").encode()


def relay_register_request(address, serial):
    """A child relay's own client registering at the parent as a relay, from the child's address."""
    mac = f"02-22-00-00-{(serial >> 8) & 255:02x}-{serial & 255:02x}"
    return (f"GET /cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe&Body=0&SequenceNumber=1"
            f"&ClientVersion=10.0.1.2&IsRelay=1&RelayVersion=10.0.1.2&AdapterInfo={mac}_127.0.0.0/8_{address}_1 "
            f"HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").encode()


def is_descendant_request(computer_id):
    return (f"GET /cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=IsDescendant&ComputerID={computer_id} "
            f"HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").encode()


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


async def register_children(parents_and_children, root):
    """Each child relay's own client registers at its parent as a relay, from the child's address, until the
    parent answers 200 and knows the child as its descendant. Returns the seconds it took, or None."""
    start = time.monotonic()

    async def one(parent, child, serial):
        end = time.monotonic() + 120
        while time.monotonic() < end:
            status, _ = await request(child.address, parent.port, relay_register_request(child.address, serial))
            if status == 200:
                break
            await asyncio.sleep(0.5)
        while time.monotonic() < end:
            status, _, head = await request(child.address, parent.port, is_descendant_request(child.computer_id),
                                            with_head=True)
            if status == 200 and b"x-tavrix-itclient-isdescendant-result: true" in head.lower():
                return True
            await asyncio.sleep(0.2)
        return False
    done = await asyncio.gather(*[one(p, c, n) for n, (p, c) in enumerate(parents_and_children)])
    return time.monotonic() - start if all(done) else None


async def watch_file(relays, since, arrived, stop):
    """When the file reached each relay's cache, in seconds after since()."""
    while not stop.is_set():
        for r in relays:
            if r.name not in arrived and os.path.exists(r.cached_file):
                arrived[r.name] = time.monotonic() - since()
        try:
            await asyncio.wait_for(stop.wait(), 0.02)
        except asyncio.TimeoutError:
            pass


async def main():
    # Connections still open when the run ends are dropped with the loop: nothing to report about them.
    asyncio.get_running_loop().set_exception_handler(lambda loop, context: None)
    if CLIENT_CPUS:
        os.sched_setaffinity(0, {int(c) for part in CLIENT_CPUS.split(",") for c in
                                 (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    work = tempfile.mkdtemp(prefix="kiv-relay-tree.")
    root = Root()
    server = await asyncio.start_server(root.serve, "127.0.0.1", 0, limit=1 << 24)
    root_port = server.sockets[0].getsockname()[1]
    masthead = os.path.join(work, "actionsite.afxm")
    subprocess.run([os.path.join(SOURCE, "tools/pki/make-dev-masthead.sh"), masthead], check=True,
                   stdout=subprocess.DEVNULL)
    relays, middles, leaves, links, ping_servers = [], [], [], [], []
    family = []  # (parent, child)
    child_addresses = [f"127.0.0.{10 + n}" for n in range(MIDDLE * LEAVES)]
    ping_targets = {}
    try:
        ping_servers, ping_port, ping_connections = await start_ping_listeners(child_addresses, ping_targets)
        for m in range(MIDDLE):
            middle = Relay(f"m{m}", f"http://127.0.0.1:{root_port}", 1000 + m, masthead, work, ping_port)
            relays.append(middle)
            middles.append(middle)
        link_posts = {}
        for m, middle in enumerate(middles):
            for l in range(LEAVES):
                address = child_addresses[m * LEAVES + l]
                link, link_port, posts = await start_link(address, middle.port)
                links.append(link)
                leaf = Relay(f"m{m}l{l}", f"http://127.0.0.1:{link_port}", 2000 + 10 * m + l, masthead, work)
                leaf.address = address
                ping_targets[address] = leaf.port
                root.relay_ids[address] = leaf.computer_id
                link_posts[leaf.name] = posts
                relays.append(leaf)
                leaves.append(leaf)
                family.append((middle, leaf))
        for r in relays:
            r.cached_file = os.path.join(r.root, "var/opt/KIVRelay/wwwrootkiv/qvmirror/downloads/sha1", FILE_SHA1)
            r.start()
        for r in relays:
            if not await wait_listening(r.port):
                print(f"relay {r.name} did not listen", file=sys.stderr)
                return 1
        registered = await register_children(family, root)
        if registered is None:
            print("a child relay could not register at its parent", file=sys.stderr)
            return 1
        await asyncio.sleep(3)
        for r in relays:
            r.rss["before"] = r.resident_mib()
            r.rss["peak"] = r.rss["before"]
            r.cpu0 = r.cpu_seconds()
        stop = asyncio.Event()
        sampler = asyncio.create_task(sample(relays, stop))
        print(f"tree: root, {MIDDLE} middle relays, {len(leaves)} leaves (registered at their parents as relays "
              f"in {registered:.2f} s); {CLIENTS} clients, {CONCURRENCY} at once; download retry interval "
              f"{RETRY_MINUTES + ' minutes' if RETRY_MINUTES else 'the default'}; relays on cores "
              f"{RELAY_CPUS or '(any)'}, clients on {CLIENT_CPUS or '(any)'}")

        def leaf_of(i):
            return leaves[i % len(leaves)]

        def statuses(counts):
            return ", ".join(f"{n} answered {s or 'nothing'}" for s, n in sorted(counts.items()) if s != 200)

        if "registrations" in ROUNDS:
            def reg(i):
                async def go():
                    status, _ = await request(client_address(i), leaf_of(i).port, register_request(i))
                    return status == 200
                return go
            answered, seconds = await run_round("registrations", relays, [reg(i) for i in range(CLIENTS)])
            addresses = {client_address(i) for i in range(CLIENTS)}
            seen = {a: n for a, n in root.registrations.items() if a in addresses}
            print(f"registrations: {answered} of {CLIENTS} answered 200 in {seconds:.1f} s; at the root "
                  f"{len(seen)} clients, lost {CLIENTS - len(seen)}, duplicated "
                  f"{sum(1 for n in seen.values() if n > 1)}")

        if "reports" in ROUNDS:
            report_statuses = {}

            def rep(i):
                async def go():
                    status, _ = await request(client_address(i), leaf_of(i).port, report_request(i))
                    report_statuses[status] = report_statuses.get(status, 0) + 1
                    return status == 200
                return go
            start = time.monotonic()
            answered, seconds = await run_round("reports", relays, [rep(i) for i in range(CLIENTS)])
            markers = {f"kivbench-report-{i}" for i in range(CLIENTS)}
            await until(lambda: markers.issubset(root.reports), ROUND_LIMIT)
            all_in = time.monotonic() - start
            got = {k: n for k, n in root.reports.items() if k in markers}
            refused = statuses(report_statuses)
            print(f"reports: {answered} of {CLIENTS} answered 200 in {seconds:.1f} s"
                  f"{' (' + refused + ')' if refused else ''}; at the root {len(got)} after {all_in:.1f} s, lost "
                  f"{CLIENTS - len(got)}, duplicated {sum(1 for n in got.values() if n > 1)}")

        if "downloads" in ROUNDS:
            # Every client asks, then fetches from its leaf once the leaf has the file.
            start = time.monotonic()
            arrived = {}
            watcher = asyncio.create_task(watch_file(relays, lambda: start, arrived, stop))

            def dl(i):
                async def go():
                    status, _ = await request(client_address(i), leaf_of(i).port, download_request())
                    return status == 200
                return go
            asked, _ = await run_round("download requests", relays, [dl(i) for i in range(CLIENTS)])
            polls = 0
            last = [0.0]       # when the last client had the whole file
            available = [0.0]  # when the last client was told Available

            def fetch(i):
                async def go():
                    nonlocal polls
                    end = time.monotonic() + ROUND_LIMIT
                    # A client asks again each second until its leaf answers Available, then fetches the file.
                    while time.monotonic() < end:
                        polls += 1
                        status, body = await request(client_address(i), leaf_of(i).port, download_request())
                        if status == 200 and b"status=Available" in body:
                            available[0] = max(available[0], time.monotonic() - start)
                            status, body = await request(client_address(i), leaf_of(i).port, FETCH)
                            if status == 200 and body == FILE:
                                last[0] = max(last[0], time.monotonic() - start)
                                return True
                        await asyncio.sleep(1)
                    return False
                return go
            fetched, _ = await run_round("downloads", relays, [fetch(i) for i in range(CLIENTS)])
            requests_at_root = sum(root.download_requests.values())
            fetches_at_root = sum(root.file_fetches.values())
            posts = [link_posts[leaf.name].value for leaf in leaves]

            def span(names):
                times = [arrived[n] for n in names if n in arrived]
                missing = len(names) - len(times)
                text = f"{min(times):.1f}-{max(times):.1f} s" if times else "never"
                return text + (f" ({missing} never)" if missing else "")
            print(f"downloads: {asked} of {CLIENTS} requests answered 200; {fetched} clients had the 200 kB file, "
                  f"the last told Available {available[0]:.1f} s and done {last[0]:.1f} s after the first ask "
                  f"({polls} polls, {polls / max(1, CLIENTS):.1f} a client); in the middle relays' caches after {span([r.name for r in middles])}, in the leaves' "
                  f"after {span([r.name for r in leaves])}; at the root {requests_at_root} DownloadRequest and "
                  f"{fetches_at_root} fetches of the file ({MIDDLE} middle relays); the leaves posted "
                  f"{sum(posts)} DownloadRequest to their parents ({min(posts)}-{max(posts)} a leaf) and were sent "
                  f"notifications over {sum(ping_connections.values())} connections")
        else:
            watcher = None

        upstream_end = {r.name: r.sockets_to(r.parent_port) for r in relays}
        await asyncio.sleep(QUIET)
        stop.set()
        await sampler
        if watcher is not None:
            await watcher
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
        for link in links + ping_servers:
            link.close()
        server.close()
        if os.environ.get("KIV_BENCH_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))

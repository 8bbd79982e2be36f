#!/usr/bin/env python3
"""What a relay's resident size after a burst is made of (run by bench/memory-after-burst.sh).

Runs bench/relay-tree.py for the registration round alone, keeping the tree's data folders, and prints its
figures: each relay's resident size before the burst, at its peak and QUIET seconds after. Then starts each relay
again, alone, on its kept data folder: a relay keeps every registration below it in memory and loads them all at
its start, so its resident size QUIET seconds after that start is what those registrations cost without any
burst behind it. The gap between "after the burst" and "started again" is what the burst left in the allocator.

Usage: memory-after-burst.py BUILD_DIR SOURCE_DIR [CLIENTS [MIDDLE [LEAVES [AT_ONCE [QUIET]]]]]
       (2997 clients, 3 middle relays, 3 leaves each, 200 at once, 60 s)
The relays inherit the environment (MALLOC_ARENA_MAX and the other allocator tunables among it).
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

BUILD, SOURCE = sys.argv[1], sys.argv[2]
ARGS = sys.argv[3:] + ["2997", "3", "3", "200", "60"][len(sys.argv) - 3:]
QUIET = int(ARGS[4])


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def port_of(root):
    with open(os.path.join(root, "var/opt/KIVRelay/kivrelay.config")) as f:
        text = f.read()
    found = re.search(r"_KIVRelay_HTTPServer_PortNumber\]\s*\nvalue\s*=\s*(\d+)", text)
    return int(found.group(1))


def main():
    env = dict(os.environ, KIV_BENCH_ROUNDS="registrations", KIV_BENCH_KEEP="1")
    run = subprocess.run([sys.executable, os.path.join(SOURCE, "bench/relay-tree.py"), BUILD, SOURCE] + ARGS,
                         env=env, stdout=subprocess.PIPE, text=True)
    print(run.stdout, end="", flush=True)
    kept = re.search(r"^kept (.*)$", run.stdout, re.M)
    if run.returncode != 0 or not kept:
        return run.returncode or 1
    work = kept.group(1)
    after = {m.group(1): (float(m.group(2)), float(m.group(4)))
             for m in re.finditer(r"^\s+(\S+)\s+cpu .* rss\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)", run.stdout, re.M)}
    procs = {}
    try:
        # All at once, as the tree ran: each alone on its data, its parents gone.
        for name in sorted(after):
            root = os.path.join(work, name)
            relay_env = dict(os.environ, KIV_ROOT=root, KIV_LIBPATH=os.path.join(BUILD, "lib"), LANG="C.UTF-8",
                             KIVClientActionMastheadPath=os.path.join(work, "actionsite.afxm"))
            procs[name] = (port_of(root), subprocess.Popen([os.path.join(BUILD, "KIVRelay"), "-noservice"],
                                                           env=relay_env, stdout=subprocess.DEVNULL,
                                                           stderr=subprocess.DEVNULL))
        end = time.monotonic() + 120
        while time.monotonic() < end and not all(listening(port) or proc.poll() is not None
                                                 for port, proc in procs.values()):
            time.sleep(0.2)
        time.sleep(QUIET)
        print(f"each relay started again alone on its kept data (resident MiB {QUIET} s after its start):")
        for name, (port, proc) in sorted(procs.items()):
            again = resident_mib(proc.pid) if proc.poll() is None else 0
            before, burst = after[name]
            print(f"  {name:6} before {before:6.1f}  after the burst {burst:6.1f} ({burst / max(1, before):.2f}x)  "
                  f"started again {again:6.1f} ({again / max(1, before):.2f}x)  burst left "
                  f"{burst - again:+6.1f}")
    finally:
        for port, proc in procs.values():
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for port, proc in procs.values():
            try:
                proc.wait(60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

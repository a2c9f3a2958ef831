#!/usr/bin/env python3
"""A soak run of kald serve: one server with 8 lines for a long time (30 minutes unless told),
work on every line and faults at random, hostile clients beside them, and at the end a check
that nothing was lost and that no process grew.

    bench/soak_serve.py [--duration SECONDS] [--build DIR] [--seed N] [--keep]

On the lines: punches (some of several programs, some cut short), requests, queued sends with
and without XON/XOFF (an NC with XON/XOFF holds the line with DC3 whenever its buffer fills),
NCs frozen for a few seconds (SIGSTOP: a control that hangs and reads nothing). Faults: a station killed, a line's device removed and
made again, the device server (ser2net) restarted, PostgreSQL stopped and started, SIGHUP
with and without a change, a full folder (a 256 KB tmpfs, as root). Hostile clients: wrong
types on the queue socket, POSTs without the token, slow clients. Everything listens on and
connects to this machine only, and ends with the run.

At the end: every punch is a whole program under its number or a FAILED- file, every queued
send reached the NC whole or is still queued, every journal row is closed, and the RSS and
open descriptors of the supervisor and the stations (sampled from /proc) stayed flat.
"""

import argparse
import glob
import json
import os
import pty
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from pathlib import Path

import soak_verdict

LINES = 8
SER2NET_LINES = (6, 7)  # reached through the device server, RFC 2217
TOKEN = "soak-token-0123456789abcdef"


def program(number, blocks):
    """A program as the NC holds it, and as the server stores it."""
    body = [f"O{number}(SOAK-{number})"] + [f"N{n}G01X{(n * number) % 997}.5Y{n % 311}.25F300" for n in range(1, blocks)]
    body.append("M30")
    return "%\n" + "\n".join(body) + "\n%\n", "%\r\n" + "\r\n".join(body) + "\r\n%\r\n\x1a"


class Nc:
    """kald-ncsim on a pseudo-terminal of its own, its keys on another, the line reached by a
    link that stands for the line's device."""

    def __init__(self, soak, index, extra=()):
        self.soak, self.index = soak, index
        self.link = soak.root / "dev" / f"tty{index}"
        self.store = soak.root / "ncstore" / str(index)
        self.store.mkdir(parents=True, exist_ok=True)
        self.xon = index % 2 == 1
        self.proc = None
        # The line's work and the faults both restart the NC: one at a time, or the second
        # would close a descriptor the first had already given back (by then perhaps another
        # line's) and leave an NC of its own running unwatched.
        self.guard = threading.RLock()
        self.start(extra)

    def start(self, extra=()):
        with self.guard:
            self._start(extra)

    def _start(self, extra):
        args = [str(self.soak.ncsim), "--speed", "38400", "--store", str(self.store)]
        if self.xon:
            args += ["--xon-xoff", "--buffer", "512", "--consume", "2000"]
        args += list(extra) or ["--punch", str(self.soak.punch_file(self.index))]
        master, slave = pty.openpty()
        self.keys = master
        log = self.soak.root / "logs" / f"nc{self.index}.log"
        out = open(log, "ab")
        since = out.tell()
        self.proc = subprocess.Popen(args, stdin=slave, stdout=out, stderr=out, start_new_session=True)
        os.close(slave)
        out.close()
        # Its first line names the line's device. Only this NC's line, and only once it is
        # whole: an earlier NC's, or "/dev/pts/2" of "/dev/pts/23", is a pseudo-terminal gone
        # and perhaps given to another program by now.
        deadline = time.time() + 10
        while time.time() < deadline:
            said = log.read_bytes()[since:].decode(errors="replace")
            m = re.search(r"^kald-ncsim: line (\S+) at \d+ bit/s$", said, re.M)
            if m:
                self.device = m.group(1)
                break
            time.sleep(0.05)
        else:
            raise RuntimeError(f"nc{self.index} did not start")
        # Every line, ser2net's too, is reached by a name the soak owns, as a shop's lines are
        # by /dev/serial/by-id: a pseudo-terminal's number is anyone's once its NC is gone.
        tmp = self.link.with_suffix(".new")
        if tmp.exists() or tmp.is_symlink():
            tmp.unlink()
        tmp.symlink_to(self.device)
        os.replace(tmp, self.link)

    def stop(self):
        with self.guard:
            self._stop()

    def _stop(self):
        if self.proc and self.proc.poll() is None:
            self.soak.nc_stops.append((time.time(), self.index))
        # The link goes first: a pseudo-terminal's number is given again to the next one made,
        # and a link left to it would hand another line's NC to this line's station.
        if self.link.is_symlink():
            self.link.unlink()
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.keys)
        except OSError:
            pass

    def press(self, key):
        try:
            os.write(self.keys, key.encode())
        except OSError:
            pass


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        build = Path(args.build).resolve()
        self.kald, self.ncsim = build / "kald", build / "kald-ncsim"
        self.root = Path(tempfile.mkdtemp(prefix="kald-soak-"))
        os.chmod(self.root, 0o711)  # the database's own user passes through to its folder
        for d in ("run", "state", "logs", "dev", "progs"):
            (self.root / d).mkdir()
        os.chmod(self.root / "run", 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.root / "run"), XDG_STATE_HOME=str(self.root / "state"))
        self.env.pop("NOTIFY_SOCKET", None)
        self.env.pop("STATE_DIRECTORY", None)
        self.faults, self.hostile, self.work = Counter(), Counter(), Counter()
        self.programs = {}   # number -> stored text
        self.queued = {}     # id -> (line, stored text as the NC keeps it, name, when queued)
        self.samples = []    # (time, {pid: (kind, rss kB, fds)})
        self.nc_stops = []   # (time, line): an NC killed, whatever it was doing
        self.freezes = []    # (from, until, line): an NC stopped with SIGSTOP
        self.sending = []    # (time, line, name): the line was seen starting to send name
        self.ended = []      # (time, line, name, result) as the server's log told it
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.tmpfs = False
        self.parity_limit = False

    # --- set-up ---

    def punch_file(self, index):
        path = self.root / "progs" / f"punch{index}.txt"
        if not path.exists():
            count = 2 if index % 3 == 0 else 1
            text = ""
            for k in range(count):
                number = 1000 * (index + 1) + k
                nc_text, stored = program(number, self.rng.randint(40, 400))
                self.programs[number] = stored
                text += nc_text if not text else nc_text[2:]
                if k < count - 1:
                    text = text[:-2]
            path.write_text(text)
        return path

    def start_postgres(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            return None
        self.pg_bin = Path(bins[-1]).parent
        self.pg_dir = self.root / "pg"
        self.pg_dir.mkdir()
        self.pg_as = []
        if os.geteuid() == 0:
            shutil.chown(self.pg_dir, "postgres", "postgres")
            self.pg_as = ["runuser", "-u", "postgres", "--"]
        subprocess.run(self.pg_as + [str(self.pg_bin / "initdb"), "-D", str(self.pg_dir / "data"), "-U", "kald", "-A",
                                     "trust", "-E", "UTF8", "--locale=C", "--no-sync"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pg_ctl("start")
        return f"postgresql:///postgres?host={self.pg_dir}&user=kald"

    def pg_ctl(self, what):
        args = [str(self.pg_bin / "pg_ctl"), "-D", str(self.pg_dir / "data"), "-w"]
        if what == "start":
            args += ["-l", str(self.pg_dir / "postgres.log"), "-o", f"-k {self.pg_dir} -c listen_addresses= -F", "start"]
        else:
            args += ["-m", "fast", "stop"]
        subprocess.run(self.pg_as + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_ser2net(self):
        self.ser2net_bin = shutil.which("ser2net") or ("/usr/sbin/ser2net" if os.path.exists("/usr/sbin/ser2net") else None)
        if not self.ser2net_bin:
            return False
        self.ser2net_ports = {}
        text = ""
        for i in SER2NET_LINES:
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            self.ser2net_ports[i] = s.getsockname()[1]
            s.close()
            text += (f"connection: &l{i}\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.ser2net_ports[i]}\n"
                     f"  connector: serialdev,{self.ncs[i].link},38400n81,local\n")
        (self.root / "ser2net.yaml").write_text(text)
        self.run_ser2net()
        return True

    def run_ser2net(self):
        log = open(self.root / "logs" / "ser2net.log", "ab")
        self.ser2net = subprocess.Popen([self.ser2net_bin, "-n", "-d", "-u", "-P", str(self.root / "ser2net.pid"), "-c",
                                         str(self.root / "ser2net.yaml")], stdout=log, stderr=log)
        log.close()
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                for port in self.ser2net_ports.values():
                    socket.create_connection(("127.0.0.1", port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)

    def port_of(self, i):
        if i in SER2NET_LINES and self.have_ser2net:
            return f"rfc2217://127.0.0.1:{self.ser2net_ports[i]}"
        return str(self.ncs[i].link)

    def write_config(self):
        text = f'[serve]\ntoken = "{TOKEN}"\n'
        for i in range(LINES):
            text += f'[machine.m{i}]\nport = "{self.port_of(i)}"\nspeed = 38400\n'
            if self.ncs[i].xon:
                text += 'flow = "xon-xoff"\n'
            if i == 2 and self.parity_limit:
                text += "parity-limit = 5\n"
        (self.root / "kald.toml").write_text(text)
        os.chmod(self.root / "kald.toml", 0o600)

    def start_server(self):
        args = [str(self.kald), "serve", "--config", str(self.root / "kald.toml"), "--http", "127.0.0.1:0"]
        if self.journal:
            args += ["--journal", self.journal]
        self.server_log = self.root / "logs" / "serve.log"
        log = open(self.server_log, "ab")
        self.server = subprocess.Popen(args, cwd=self.root, env=self.env, stdout=log, stderr=log)
        log.close()
        deadline = time.time() + 30
        while time.time() < deadline:
            m = re.search(r"web view: http://127\.0\.0\.1:(\d+)/", self.server_log.read_text(errors="replace"))
            if m:
                self.http_port = int(m.group(1))
                return
            time.sleep(0.1)
        raise RuntimeError("the server did not start; see " + str(self.server_log))

    def setup(self):
        self.journal = self.start_postgres()
        if not self.journal:
            self.journal = str(self.root / "state" / "journal.sqlite3")
        self.ncs = [Nc(self, i) for i in range(LINES)]
        self.have_ser2net = self.start_ser2net()
        (self.root / "m0").mkdir()
        if os.geteuid() == 0:
            self.tmpfs = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(self.root / "m0")]).returncode == 0
        self.write_config()
        self.start_server()

    # --- what the lines do ---

    def kald_queue(self, *args):
        r = subprocess.run([str(self.kald), "queue", *args], env=self.env, capture_output=True, text=True, timeout=30)
        return r.returncode, r.stdout + r.stderr

    def queue_send(self, i):
        number = 9000 + self.rng.randint(0, 99999)
        _, stored = program(number, self.rng.randint(20, 600))
        path = self.root / "progs" / f"Q{number}.NC"
        path.write_bytes(stored.encode())
        queued_at = time.time()
        if self.rng.random() < 0.3:
            # As the web view queues it, with the token.
            code, said = self.web("POST", f"/api/lines/m{i}/queue?name=Q{number}.NC", stored.encode(),
                                  {"Authorization": f"Bearer {TOKEN}"})
            m = re.search(rb'"id":\s*(\d+)', said or b"")
        else:
            code, said = self.kald_queue(f"m{i}", str(path))
            m = re.search(r" as #(\d+)", said)
        if m:
            with self.lock:
                self.queued[int(m.group(1))] = (i, stored[:-1], f"Q{number}.NC", queued_at)
            self.work["queued sends"] += 1

    def line_work(self, i):
        nc = self.ncs[i]
        what = self.rng.choice(["punch", "punch", "cut punch", "request", "queue", "queue", "freeze"])
        if what == "punch":
            nc.press("p")
            self.work["punches"] += 1
        elif what == "cut punch" and i not in SER2NET_LINES:
            with nc.guard:
                nc.press("p")
                time.sleep(self.rng.uniform(0.05, 0.6))
                nc.stop()
                nc.start()
            self.work["punches cut short"] += 1
        elif what == "request" and i not in SER2NET_LINES:
            numbers = [n for n in self.programs if n // 1000 == i + 1] or [1234]
            # Not --once: an NC that ended by itself would leave its link to a pseudo-terminal
            # number that the next one made, anyone's, is given. It is stopped here, its link
            # first, once both answers are stored.
            log = self.root / "logs" / f"nc{i}.log"
            with nc.guard:
                nc.stop()
                since = log.stat().st_size
                nc.start(["--request", str(self.rng.choice(numbers)), "--request", "DIRLIST", "--punch-delay", "500"])
                deadline = time.time() + 60
                while True:
                    said = log.read_bytes()[since:].decode(errors="replace")
                    if said.count("kald-ncsim: stored ", said.find("kald-ncsim: punched ")) >= 2 and "punched " in said:
                        break
                    if time.time() > deadline or nc.proc.poll() is not None:
                        self.work["requests unanswered in 60 s"] += 1
                        break
                    time.sleep(0.2)
                nc.stop()
                nc.start()
            self.work["requests"] += 1
        elif what == "queue":
            self.queue_send(i)
        elif what == "freeze":
            with nc.guard:
                began = time.time()
                os.killpg(nc.proc.pid, signal.SIGSTOP)
                time.sleep(self.rng.uniform(1, 6))
                os.killpg(nc.proc.pid, signal.SIGCONT)
                self.freezes.append((began, time.time(), i))
            self.work["NCs frozen"] += 1

    def station_pids(self):
        pids = {}
        for m in re.finditer(r"^(m\d+): started: pid (\d+)", self.server_log.read_text(errors="replace"), re.M):
            pids[m.group(1)] = int(m.group(2))
        return pids

    def fault(self):
        kind = self.rng.choice(["kill station", "kill station", "device gone", "ser2net restart", "postgres stop",
                                "sighup", "sighup changed", "full folder"])
        if kind == "kill station":
            pids = self.station_pids()
            if pids:
                name, pid = self.rng.choice(sorted(pids.items()))
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    return
        elif kind == "device gone":
            i = self.rng.choice([i for i in range(LINES) if i not in SER2NET_LINES])
            nc = self.ncs[i]
            with nc.guard:
                nc.stop()
                time.sleep(self.rng.uniform(1, 8))
                nc.start()
        elif kind == "ser2net restart":
            if not self.have_ser2net:
                return
            self.ser2net.terminate()
            self.ser2net.wait()
            time.sleep(self.rng.uniform(0.5, 5))
            self.run_ser2net()
        elif kind == "postgres stop":
            if not self.journal.startswith("postgresql:"):
                return
            self.pg_ctl("stop")
            time.sleep(self.rng.uniform(2, 15))
            self.pg_ctl("start")
        elif kind == "sighup":
            self.server.send_signal(signal.SIGHUP)
        elif kind == "sighup changed":
            self.parity_limit = not self.parity_limit
            self.write_config()
            self.server.send_signal(signal.SIGHUP)
        elif kind == "full folder":
            if not self.tmpfs:
                return
            filler = self.root / "m0" / ".filler"
            try:
                with open(filler, "wb") as f:
                    while True:
                        f.write(b"\0" * 4096)
                        f.flush()
            except OSError:
                pass
            time.sleep(self.rng.uniform(5, 20))
            filler.unlink(missing_ok=True)
        self.faults[kind] += 1

    # --- hostile clients ---

    def web(self, method, path, body=b"", headers=None, timeout=10):
        try:
            s = socket.create_connection(("127.0.0.1", self.http_port), timeout)
            head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\nConnection: close\r\n"
            for k, v in (headers or {}).items():
                head += f"{k}: {v}\r\n"
            s.sendall(head.encode() + b"\r\n" + body)
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
            s.close()
            m = re.match(rb"HTTP/1\.1 (\d+)", answer)
            return (int(m.group(1)) if m else 0), answer
        except OSError:
            return 0, None

    def hostile_one(self):
        kind = self.rng.choice(["queue socket wrong types", "queue socket not json", "post without token",
                                "post wrong token", "slow client", "huge header"])
        if kind.startswith("queue socket"):
            payloads = [b'{"op":"queue","machine":5,"path":[1]}', b'{"op":7}', b'[1,2,3]', b'{"op":"cancel","machine":"m1","id":"x"}',
                        b'{"op":"queue","machine":"m1","path":"/dev/zero"}', b'{"op":"pause","machine":null}']
            if kind.endswith("not json"):
                payloads = [b"\xff\xfe\x00garbage", b"{" * 5000, b""]
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                s.settimeout(5)
                s.connect(str(self.root / "run" / "kald" / "serve.socket"))
                s.send(self.rng.choice(payloads) or b" ")
                s.recv(65536)
                s.close()
            except OSError:
                pass
        elif kind == "post without token":
            self.web("POST", f"/api/lines/m{self.rng.randrange(LINES)}/cancel", b"{}")
        elif kind == "post wrong token":
            self.web("POST", "/api/lines/m1/queue?name=X.NC", b"%\r\nO1\r\n%\r\n", {"Authorization": "Bearer nope"})
        elif kind == "slow client":
            try:
                s = socket.create_connection(("127.0.0.1", self.http_port), 5)
                for ch in b"GET /api/lines HTTP/1.1\r\nHost: x\r\n":
                    s.send(bytes([ch]))
                    time.sleep(0.2)
                    if self.stop_event.is_set():
                        break
                s.close()
            except OSError:
                pass
        elif kind == "huge header":
            self.web("GET", "/api/journal", b"", {"X-Filler": "a" * 200000})
        self.hostile[kind] += 1

    # --- sampling ---

    def sample(self):
        # An NC that ended by itself (its line failed) is started again, its link gone first.
        for nc in self.ncs:
            if nc.guard.acquire(blocking=False):
                try:
                    if nc.proc.poll() is not None:
                        self.work["NCs that ended by themselves"] += 1
                        nc.stop()
                        nc.start()
                finally:
                    nc.guard.release()
        server = self.server.pid
        procs = {server: "supervisor"}
        for status in glob.glob("/proc/[0-9]*/status"):
            try:
                text = Path(status).read_text()
            except OSError:
                continue
            if re.search(rf"^PPid:\s+{server}$", text, re.M):
                procs[int(status.split("/")[2])] = "station"
        row = {}
        for pid, kind in procs.items():
            try:
                rss = int(re.search(r"^VmRSS:\s+(\d+)", Path(f"/proc/{pid}/status").read_text(), re.M).group(1))
                fds = len(os.listdir(f"/proc/{pid}/fd"))
                row[pid] = (kind, rss, fds)
            except (OSError, AttributeError):
                pass
        self.samples.append((time.time(), row))

    # --- what the server said, and when ---

    def watch_log(self):
        """Each send's end, stamped when the log told it."""
        with open(self.server_log, errors="replace") as f:
            f.seek(0, os.SEEK_END)
            partial = ""
            while not self.stop_event.is_set():
                chunk = f.read()
                if not chunk:
                    self.stop_event.wait(0.1)
                    continue
                partial += chunk
                *lines, partial = partial.split("\n")
                now = time.time()
                for line in lines:
                    m = re.match(r"(m\d+): send (\w+): (\S+)", line)
                    if m:
                        self.ended.append((now, int(m.group(1)[1:]), m.group(3), m.group(2)))

    def watch_lines(self):
        """Each send's start, from the web view's stream of the lines' states."""
        was = {}
        while not self.stop_event.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", self.http_port), 5)
                s.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                s.settimeout(1)
                buffer = b""
                while not self.stop_event.is_set():
                    try:
                        chunk = s.recv(65536)
                    except socket.timeout:
                        continue
                    if not chunk:
                        break
                    buffer += chunk
                    now = time.time()
                    for m in re.finditer(rb"data: (\[.*?\])\r?\n", buffer):
                        try:
                            lines = json.loads(m.group(1))
                        except ValueError:
                            continue
                        for line in lines:
                            i = int(str(line.get("machine", line.get("name", "m-1")))[1:] or -1)
                            state = (line.get("state"), line.get("file") or line.get("program"))
                            if state[0] == "sending" and was.get(i) != state:
                                self.sending.append((now, i, state[1]))
                            was[i] = state
                    buffer = buffer[buffer.rfind(b"\n") + 1:]
                s.close()
            except OSError:
                self.stop_event.wait(1)

    # --- the run ---

    def loop(self, every, action):
        while not self.stop_event.is_set():
            try:
                action()
            except Exception as e:  # a client's failure is what hostile traffic is for
                self.work["errors in the soak itself: " + type(e).__name__] += 1
            self.stop_event.wait(self.rng.uniform(*every))

    def run(self):
        self.setup()
        end = time.time() + self.args.duration
        threads = [threading.Thread(target=self.loop, args=((2, 8), lambda i=i: self.line_work(i)), daemon=True)
                   for i in range(LINES)]
        threads.append(threading.Thread(target=self.loop, args=((5, 20), self.fault), daemon=True))
        threads.append(threading.Thread(target=self.loop, args=((0.5, 2), self.hostile_one), daemon=True))
        threads.append(threading.Thread(target=self.loop, args=((5, 5), self.sample), daemon=True))
        threads.append(threading.Thread(target=self.watch_log, daemon=True))
        threads.append(threading.Thread(target=self.watch_lines, daemon=True))
        for t in threads:
            t.start()
        while time.time() < end and self.server.poll() is None:
            time.sleep(1)
        self.stop_event.set()
        for t in threads:
            t.join(120)
        return self.settle_and_check()

    def settle_and_check(self):
        if self.server.poll() is not None:
            print(f"the server ended by itself with {self.server.returncode}")
        # Everything back: NCs taking the line, devices there, the database up.
        for nc in self.ncs:
            with nc.guard:
                if nc.proc.poll() is not None or not nc.link.is_symlink():
                    nc.stop()
                    nc.start()
                else:
                    os.killpg(nc.proc.pid, signal.SIGCONT)
        if self.journal.startswith("postgresql:"):
            self.pg_ctl("start")
        if self.have_ser2net and self.ser2net.poll() is not None:
            self.run_ser2net()
        (self.root / "m0" / ".filler").unlink(missing_ok=True)
        deadline = time.time() + 300
        while time.time() < deadline:
            code, listing = self.kald_queue("--list")
            if code == 0 and "#" not in listing and "sending" not in listing and "receiving" not in listing:
                break
            time.sleep(2)
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(60)
        except subprocess.TimeoutExpired:
            self.server.kill()
        return soak_verdict.check(self)

    def cleanup(self):
        for nc in getattr(self, "ncs", []):
            nc.stop()
        if getattr(self, "have_ser2net", False) and self.ser2net.poll() is None:
            self.ser2net.terminate()
        if hasattr(self, "server") and self.server.poll() is None:
            self.server.kill()
        if getattr(self, "pg_dir", None):
            subprocess.run(self.pg_as + [str(self.pg_bin / "pg_ctl"), "-D", str(self.pg_dir / "data"), "-m", "immediate",
                                         "-w", "stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.tmpfs:
            subprocess.run(["umount", "-l", str(self.root / "m0")])
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--duration", type=float, default=1800, help="seconds of faults and work (default 1800)")
    p.add_argument("--build", default="build", help="the build folder with kald and kald-ncsim")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--keep", action="store_true", help="keep the run's folder")
    soak = Soak(p.parse_args())
    # Stopped early (a terminal's ^C, or kill from a shell that started it in the background,
    # where SIGINT is ignored), it still takes down what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        return soak.run()
    finally:
        soak.cleanup()


if __name__ == "__main__":
    sys.exit(main())

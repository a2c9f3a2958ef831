"""The verdict of a soak run of kald serve (bench/soak_serve.py): what came of every punch,
every queued send and every journal row, and whether any process grew."""

import json
import re
import sqlite3
import subprocess
from collections import Counter


def slope(points, field):
    """The least-squares slope of points' field, per hour."""
    n = len(points)
    mt = sum(p[0] for p in points) / n
    mv = sum(p[field] for p in points) / n
    var = sum((p[0] - mt) ** 2 for p in points)
    return 0.0 if var == 0 else 3600 * sum((p[0] - mt) * (p[field] - mv) for p in points) / var


def began(soak, i, queued_at, ended_at):
    """When line i last began the send that ended then."""
    return max([queued_at] + [t for t, line, _ in soak.sending if line == i and t <= ended_at]
               + [t for t, line, _, _ in soak.ended if line == i and t < ended_at])


def restarted_under(soak, i, queued_at, ended_at, size):
    """Whether line i's NC was killed while this send was going to it: from when the line
    began it (last seen starting it, or else when the line was last free) until the NC can
    have read the last byte the station gave its pseudo-terminal, which takes the bytes
    whether or not the NC reads them, at its own pace: the line's speed, or what an NC
    with XON/XOFF consumes."""
    start, drained = under(soak, i, queued_at, ended_at, size)
    return any(line == i and start - 0.5 <= t <= drained for t, line in soak.nc_stops)


def frozen_under(soak, i, queued_at, ended_at, size):
    """Whether line i's NC was frozen (SIGSTOP) while this send was going to it: what the
    line carried meanwhile waited in the pseudo-terminal, more than an NC's buffer takes at
    once when it goes on, as a control that hangs loses what its line brings."""
    start, drained = under(soak, i, queued_at, ended_at, size)
    return any(line == i and b <= drained and e >= start - 0.5 for b, e, line in soak.freezes)


def under(soak, i, queued_at, ended_at, size):
    """From when line i began this send until its NC can have read the last byte."""
    start = began(soak, i, queued_at, ended_at)
    return start, ended_at + 2 + size / (2000 if soak.ncs[i].xon else 3840)


def check(soak):
    log = soak.server_log.read_text(errors="replace")
    (soak.root / "samples.json").write_text(json.dumps({
        "samples": [[t, {str(p): v for p, v in row.items()}] for t, row in soak.samples],
        "nc_stops": soak.nc_stops, "freezes": soak.freezes, "sending": soak.sending, "ended": soak.ended,
        "queued": {str(k): [v[0], len(v[1]), v[2], v[3]] for k, v in soak.queued.items()}}))
    problems = []
    # The punches.
    whole = failed = 0
    for i in range(len(soak.ncs)):
        for f in sorted((soak.root / f"m{i}").glob("*")):
            name = f.name
            m = re.match(r"O(\d+)\.NC(\.~\d+~)?$", name)
            if m:
                number = int(m.group(1))
                if number in soak.programs and f.read_bytes().decode(errors="replace") != soak.programs[number]:
                    problems.append(f"m{i}/{name} is not the whole program {number}")
                whole += 1
            elif name.startswith("FAILED-"):
                data = f.read_bytes()
                if not data.strip(b"\0%\r\n \x1a\x7f"):
                    problems.append(f"m{i}/{name} holds no program")
                failed += 1
    # The queued sends.
    kept = {}
    for f in (soak.root / "state" / "kald").glob("serve-queue*.json"):
        for line, items in json.loads(f.read_text()).items():
            for item in items:
                kept[item["id"]] = line
    sent = still = restarted = frozen = lost = 0
    for qid, (i, text, name, queued_at) in sorted(soak.queued.items()):
        stored = any(p.read_bytes().decode(errors="replace") == text for p in (soak.root / "ncstore" / str(i)).glob("RECV*.NC"))
        if stored:
            sent += 1
            continue
        if qid in kept:
            still += 1
            continue
        ends = [(t, result) for t, line, n, result in soak.ended if line == i and n == name and t >= queued_at]
        if not ends:
            lost += 1
            problems.append(f"send #{qid} {name} to m{i} neither reached the NC whole nor is queued, and never ended")
            continue
        if restarted_under(soak, i, queued_at, ends[0][0], len(text)):
            restarted += 1
        elif frozen_under(soak, i, queued_at, ends[0][0], len(text)):
            frozen += 1
        else:
            lost += 1
            problems.append(f"send #{qid} {name} to m{i} ended {ends[0][1]} but the NC has no whole copy, "
                            f"and its NC was neither restarted nor frozen under it")
    # The journal.
    open_keys, spool_rows, closing = set(), None, set()
    if soak.journal.startswith("postgresql:"):
        def psql(query):
            return subprocess.run(["psql", "-h", str(soak.pg_dir), "-U", "kald", "-d", "postgres", "-Atc", query],
                                  capture_output=True, text=True).stdout.split()
        open_keys = set(psql("SELECT key FROM transfers WHERE result IS NULL"))
        total = (psql("SELECT count(*) FROM transfers") or ["?"])[0]
    else:
        db = sqlite3.connect(soak.journal)
        open_keys = {k for (k,) in db.execute("SELECT key FROM transfers WHERE result IS NULL")}
        total = db.execute("SELECT count(*) FROM transfers").fetchone()[0]
    spool = soak.root / "state" / "kald" / "journal-spool.sqlite3"
    if spool.exists():
        try:
            waiting = sqlite3.connect(spool).execute("SELECT key, ended FROM waiting").fetchall()
            spool_rows = len(waiting)
            closing = {k for k, ended in waiting if ended}
        except sqlite3.Error:
            spool_rows = "unreadable"
    # A row whose end waits in the spool (the journal was away when it ended) is closed by
    # the next row any station writes, or by the next start: late, not lost.
    open_rows = len(open_keys)
    if open_keys - closing:
        problems.append(f"{len(open_keys - closing)} journal rows left open, their end nowhere")
    print(f"soak of {soak.args.duration} s, {len(soak.samples)} samples, root {soak.root}")
    # Growth: the first and last fifth of the run and the slope over all of it, for the
    # supervisor and each line's station (its successive processes one after the other).
    names = {int(m.group(2)): m.group(1) for m in re.finditer(r"^(m\d+): started: pid (\d+)", log, re.M)}
    series = {}
    for t, row in soak.samples:
        for pid, (kind, rss, fds) in row.items():
            name = "supervisor" if kind == "supervisor" else names.get(pid)
            if name:
                series.setdefault(name, []).append((t, rss, fds))
    for name in sorted(series, key=lambda n: (n != "supervisor", len(n), n)):
        points = series[name]
        if len(points) < 10:
            continue
        fifth = max(1, len(points) // 5)
        said = []
        for field, unit, slack in ((1, "kB RSS", 2048), (2, "fds", 2)):
            values = [p[field] for p in points]
            first, last = sorted(values[:fifth])[fifth // 2], sorted(values[-fifth:])[fifth // 2]
            said.append(f"{unit} {first:.0f} -> {last:.0f} ({slope(points, field):+.0f}/h, max {max(values)})")
            if last > first * 1.25 + slack:
                problems.append(f"{name} {unit} grew from {first:.0f} to {last:.0f}")
        print(f"  {name:10} " + "; ".join(said))
    print(f"  punches filed whole: {whole} files; FAILED- files: {failed}")
    print(f"  queued sends: {len(soak.queued)}: {sent} reached the NC whole, {still} still queued, "
          f"{restarted} NC restarted under the send, {frozen} NC frozen under the send, {lost} lost")
    print(f"  journal rows: {total}, left open: {open_rows} ({len(open_keys & closing)} of them closed by a row "
          f"waiting in the spool), rows in the spool: {spool_rows}")
    print("  work: " + ", ".join(f"{k} {v}" for k, v in sorted(soak.work.items())))
    print(f"  faults ({sum(soak.faults.values())}): " + ", ".join(f"{k} {v}" for k, v in sorted(soak.faults.items())))
    print(f"  hostile inputs ({sum(soak.hostile.values())}): " + ", ".join(f"{k} {v}" for k, v in sorted(soak.hostile.items())))
    for kind, count in sorted(Counter(re.sub(r"[0-9]+|/\S+", "N", l.split(": ", 1)[-1])[:90]
                                       for l in log.splitlines() if "could not" in l or "lost" in l).items()):
        print(f"  log: {count} x {kind}")
    # The growths and the journal before the long list of sends.
    problems.sort(key=lambda p: p.startswith("send #"))
    print(f"  problems: {len(problems)}")
    for p in problems[:40]:
        print("  PROBLEM: " + p)
    return 0 if not problems else 1

#!/usr/bin/env python3
"""Summarises benchmark CSVs: per workload medians and minima, ODBC/JDBC ratios,
checksum comparison and the targets.

    summarize.py [--expected FILE] [--startup FILE] [--out FILE] JDBC.csv... -- ODBC.csv...

Each run-N.csv may have a sidecar extra-N.csv (peak RSS and per-operation
latency percentiles per rep). Exit status 4 when a checksum differs.
"""
import csv
import os
import re
import statistics
import sys

# ODBC workload -> the JDBC workload it is compared with.
BASELINE = {
    "W1": "W1", "W1b": "W1", "W1b100": "W1",
    "W2": "W2", "W2b": "W2", "W2b100": "W2",
    "W3": "W3", "W3b": "W3", "W3L": "W3L", "W3Lb": "W3L",
    "W4": "W4", "W5": "W5", "W6": "W6",
}
ORDER = ["W1", "W1b", "W1b100", "W2", "W2b", "W2b100", "W3", "W3b", "W3L", "W3Lb", "W4", "W5", "W6"]
PER_OP = {"W3", "W3b", "W3L", "W3Lb", "W6"}          # reported per query / per connection
RSS_LIMIT_KB = 32 * 1024

# Client-CPU targets: ODBC proc CPU at most this fraction of JDBC's.
CPU_TARGET = {"W1": 0.5, "W1b": 0.5, "W1b100": 0.5, "W2": 1.0, "W2b": 1.0, "W2b100": 0.5, "W6": 0.6}


def load(paths):
    reps = {}
    extras = {}
    for p in paths:
        with open(p, newline="") as f:
            for row in csv.DictReader(f):
                reps.setdefault(row["workload"], []).append(row)
        extra = os.path.join(os.path.dirname(p), re.sub(r"^run-", "extra-", os.path.basename(p)))
        if extra != p and os.path.exists(extra):
            with open(extra, newline="") as f:
                for row in csv.DictReader(f):
                    extras.setdefault(row["workload"], []).append(row)
    return reps, extras


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def num(row, key):
    try:
        v = float(row[key])
    except (KeyError, ValueError):
        return None
    return v


class Stats:
    def __init__(self, name, rows, extras):
        self.name = name
        self.n = len(rows)
        self.ops = max(int(num(rows[0], "rows") or 0), 1) if rows else 1
        wall = [num(r, "wall_ns") for r in rows]
        self.wall_med, self.wall_min = med(wall), min(wall) if wall else None
        self.cpu = med([num(r, "proc_cpu_ns") for r in rows])
        self.thread_cpu = med([num(r, "thread_cpu_ns") for r in rows])
        self.server = med([num(r, "server_cpu_ms") for r in rows])
        rts = [num(r, "data_segs_out") for r in rows]
        self.rt = med([x for x in rts if x is not None and x >= 0])
        rts_in = [num(r, "data_segs_in") for r in rows]
        self.rt_in = med([x for x in rts_in if x is not None and x >= 0])
        self.bytes_in = med([x for x in (num(r, "tcp_bytes_in") for r in rows) if x is not None and x >= 0])
        self.checks = sorted({r["check"] for r in rows})
        self.rss = max((int(e["peak_rss_kb"]) for e in extras), default=None) if extras else None
        p50 = [num(e, "lat_p50_ns") for e in extras] if extras else []
        p50 = [x for x in p50 if x is not None and x >= 0]
        self.p50 = med(p50)


def fmt_time(ns, per_op, ops):
    if ns is None:
        return "-"
    if per_op:
        return "%.1f us/op" % (ns / ops / 1e3)
    return "%.3f s" % (ns / 1e9)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def read_expected(path):
    out = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.strip().split(" ", 1)
                if len(parts) == 2:
                    out[parts[0]] = parts[1]
    return out


def main(argv):
    expected_path = startup_path = out_path = None
    args = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--expected", "--startup", "--out") and i + 1 < len(argv):
            if a == "--expected":
                expected_path = argv[i + 1]
            elif a == "--startup":
                startup_path = argv[i + 1]
            else:
                out_path = argv[i + 1]
            i += 2
            continue
        args.append(a)
        i += 1
    if "--" not in args:
        print(__doc__, file=sys.stderr)
        return 2
    sep = args.index("--")
    jdbc_reps, jdbc_extra = load(args[:sep])
    odbc_reps, odbc_extra = load(args[sep + 1:])
    expected = read_expected(expected_path)

    lines = []
    out = lines.append
    jstats = {w: Stats(w, r, jdbc_extra.get(w, [])) for w, r in jdbc_reps.items()}
    ostats = {w: Stats(w, r, odbc_extra.get(w, [])) for w, r in odbc_reps.items()}

    out("Per workload (medians over reps; W3*/W6 per query or connection; CPU = whole client process)")
    head = "%-7s %-5s %4s %13s %13s %13s %12s %8s %8s %9s %8s %10s" % (
        "work", "side", "reps", "wall med", "wall min", "client CPU", "server CPU", "segs out", "segs in", "MB in",
        "RSS MB", "p50")
    out(head)
    out("-" * len(head))
    for w in ORDER:
        for side, st in (("jdbc", jstats.get(w)), ("odbc", ostats.get(w))):
            if st is None:
                continue
            per_op = w in PER_OP
            out("%-7s %-5s %4d %13s %13s %13s %12s %8s %8s %9s %8s %10s" % (
                w, side, st.n, fmt_time(st.wall_med, per_op, st.ops), fmt_time(st.wall_min, per_op, st.ops),
                fmt_time(st.cpu, per_op, st.ops),
                "-" if st.server is None else ("%.1f us/op" % (st.server * 1e3 / st.ops) if per_op
                                               else "%.3f s" % (st.server / 1e3)),
                "-" if st.rt is None else "%d" % st.rt,
                "-" if st.rt_in is None else "%d" % st.rt_in,
                "-" if st.bytes_in is None else "%.1f" % (st.bytes_in / 1e6),
                "-" if st.rss is None else "%.1f" % (st.rss / 1024),
                "-" if st.p50 is None else "%.1f us" % (st.p50 / 1e3)))
    out("")
    out("ODBC/JDBC ratios (wall: median and min; client CPU: median of process CPU; round trips: data_segs_out")
    out("and data_segs_in -- 'segs out' exceeds the round trips when a client sends one flight in several writes)")
    head = "%-7s %-6s %9s %9s %9s %9s %9s  %s" % ("odbc", "vs", "wall", "wall min", "CPU", "segs out", "segs in",
                                                 "targets")
    out(head)
    out("-" * len(head))
    misses = []
    for w in ORDER:
        o = ostats.get(w)
        j = jstats.get(BASELINE.get(w, w))
        if o is None or j is None:
            continue
        # Per-operation comparison when the two sides ran different operation counts.
        scale = j.ops / o.ops
        rw = ratio(o.wall_med, j.wall_med)
        rw = rw * scale if rw is not None else None
        rwm = ratio(o.wall_min, j.wall_min)
        rwm = rwm * scale if rwm is not None else None
        rc = ratio(o.cpu, j.cpu)
        rc = rc * scale if rc is not None else None
        rr = ratio(o.rt, j.rt)
        rr = rr * scale if rr is not None else None
        rri = ratio(o.rt_in, j.rt_in)
        rri = rri * scale if rri is not None else None
        verdicts = []
        if rw is not None:
            verdicts.append("wall<=1 %s" % ("ok" if rw <= 1.0 else "MISS"))
            if rw > 1.0:
                misses.append("%s wall %.2f" % (w, rw))
        if w in CPU_TARGET and rc is not None:
            t = CPU_TARGET[w]
            verdicts.append("cpu<=%.1f %s" % (t, "ok" if rc <= t else "MISS"))
            if rc > t:
                misses.append("%s client CPU %.2f (target %.1f)" % (w, rc, t))
        if w.startswith("W1") and o.rss is not None and o.ops >= 1000000:
            verdicts.append("rss<32MB %s" % ("ok" if o.rss < RSS_LIMIT_KB else "MISS"))
            if o.rss >= RSS_LIMIT_KB:
                misses.append("%s peak RSS %.1f MB" % (w, o.rss / 1024))
        out("%-7s %-6s %9s %9s %9s %9s %9s  %s" % (w, BASELINE.get(w, w), fmt_ratio(rw), fmt_ratio(rwm),
                                                   fmt_ratio(rc), fmt_ratio(rr), fmt_ratio(rri), ", ".join(verdicts)))
    out("")

    out("Checksums")
    mismatch = False
    for w in ORDER:
        o = ostats.get(w)
        jname = BASELINE.get(w, w)
        j = jstats.get(jname)
        mine = o if o is not None else (j if w == jname else None)
        if mine is None:
            continue
        side = "odbc" if o is not None else "jdbc"
        problems = []
        if len(mine.checks) > 1:
            problems.append("differs between reps")
        if o is not None and j is not None and o.checks != j.checks:
            problems.append("DIFFERS FROM JDBC %s: %s" % (jname, " / ".join(j.checks)))
        if j is not None and len(j.checks) > 1:
            problems.append("JDBC differs between reps")
        exp = expected.get(jname)
        if exp is not None and (o is not None or w == jname) and mine.checks != [exp]:
            problems.append("differs from expected-checksums.txt: %s" % exp)
        if problems:
            mismatch = True
            out("!!! CHECKSUM MISMATCH %s (%s): %s -- %s" % (w, side, " / ".join(mine.checks), "; ".join(problems)))
        else:
            out("  %-7s %s ok  %s" % (w, side, mine.checks[0]))
    if startup_path and os.path.exists(startup_path):
        out("")
        out("Start-up (whole process, wall)")
        with open(startup_path) as f:
            for line in f:
                out("  " + line.rstrip())
    out("")
    if mismatch:
        out("!!! CHECKSUM MISMATCH: this run is invalid !!!")
    if misses:
        out("Targets missed: " + "; ".join(misses))
    elif ostats:
        out("Targets: all met for the workloads that ran")

    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if out_path:
        with open(out_path, "w") as f:
            f.write(text)
    return 4 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

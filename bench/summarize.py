#!/usr/bin/env python3
"""Summarises benchmark CSVs: per workload medians and minima, ODBC/JDBC ratios,
per-row server CPU and round trips side by side, checksum comparison and the
targets.

    summarize.py [--expected FILE] [--startup FILE] [--out FILE] [--labels A,B...]
                 JDBC.csv... -- ODBC.csv... [-- ODBC.csv...]...

Every group after a "--" is one ODBC side (one driver build), named by --labels
(default "odbc", or odbc1, odbc2, ... for several groups); with two or more the
later builds are also compared with the first. Each run-N.csv may have a sidecar
extra-N.csv (peak RSS and per-operation latency percentiles per rep). Exit
status 4 when a checksum differs.
"""
import csv
import math
import os
import re
import statistics
import sys

# ODBC workload -> the JDBC workload it is compared with.
BASELINE = {
    "W1": "W1", "W1b": "W1", "W1b100": "W1",
    "W2": "W2", "W2b": "W2", "W2b100": "W2",
    "W3": "W3", "W3b": "W3", "W3L": "W3L", "W3Lb": "W3L",
    "W4": "W4", "W5": "W5", "W6": "W6", "W7": "W7",
}
ORDER = ["W1", "W1b", "W1b100", "W2", "W2b", "W2b100", "W3", "W3b", "W3L", "W3Lb", "W4", "W5", "W6", "W7"]
PER_OP = {"W3", "W3b", "W3L", "W3Lb", "W6"}          # reported per query / per connection
PER_ROW = ["W1", "W1b", "W1b100", "W2", "W2b", "W2b100", "W5", "W7"]   # the scans, compared per row
RSS_LIMIT_KB = 32 * 1024

# Wall-time targets: ODBC wall at most this fraction of JDBC's (1.0 for the others).
WALL_TARGET = {"W3": 0.85, "W3b": 0.85, "W4": 0.95}
# Client-CPU targets: ODBC proc CPU at most this fraction of JDBC's (per query for W3).
CPU_TARGET = {"W1": 0.5, "W1b": 0.5, "W1b100": 0.5, "W2": 1.0, "W2b": 1.0, "W2b100": 0.5, "W6": 0.6,
              "W3": 0.3, "W3b": 0.3}
# Round-trip targets: ODBC data_segs_out per operation at most this fraction of JDBC's.
RT_TARGET = {"W3": 1.0, "W3b": 1.0}
# W4 inserts its rows in parameter arrays of this size; the target is one round trip
# per array plus the commit.
W4_ARRAY = 1000
# The segment size of a loopback connection (MTU 65536): one W4 array (~127 KB in one
# send) leaves as two segments, so data_segs_out alone over-counts W4's round trips.
LOOPBACK_MSS = 65483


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
        self.segs_bytes_out = [(num(r, "data_segs_out"), num(r, "tcp_bytes_out")) for r in rows]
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


def per_op(value, st, scale=1.0):
    """value (a median over reps) per row/operation of st, times scale; None if unknown."""
    if value is None or st is None:
        return None
    return value * scale / st.ops


def fmt_num(v, digits=2):
    if v is None:
        return "-"
    if v != 0 and abs(v) < 0.1:
        return "%.4f" % v
    return "%.*f" % (digits, v)


def w4_round_trips(st):
    """W4's request flights estimated from data_segs_out, counting each array's flight
    as the ceil(bytes / MSS) segments that one send of it takes on loopback; None if
    unknown. Every rep sends the same flights, and a retransmitted segment only adds
    to a rep's count, so the smallest estimate of all reps is taken. A client that
    writes a flight in several sends is over-counted (as with data_segs_out
    everywhere); bench/run.sh --syscalls W4 counts the sends exactly."""
    arrays = max(st.ops // W4_ARRAY, 1)
    estimates = []
    for segs, sent in st.segs_bytes_out:
        if segs is None or segs < 0 or not sent or sent < 0:
            continue
        extra = max(math.ceil(sent / arrays / LOOPBACK_MSS) - 1, 0)
        estimates.append(segs - arrays * extra)
    return min(estimates) if estimates else None


def read_expected(path):
    out = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.strip().split(" ", 1)
                if len(parts) == 2:
                    out[parts[0]] = parts[1]
    return out


def parse_args(argv):
    opts = {"--expected": None, "--startup": None, "--out": None, "--labels": None}
    groups = [[]]
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in opts and i + 1 < len(argv):
            opts[a] = argv[i + 1]
            i += 2
            continue
        if a == "--":
            groups.append([])
        else:
            groups[-1].append(a)
        i += 1
    return opts, groups


def main(argv):
    opts, groups = parse_args(argv)
    if len(groups) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    n_odbc = len(groups) - 1
    if opts["--labels"]:
        labels = opts["--labels"].split(",")
        if len(labels) != n_odbc:
            print("summarize.py: %d labels for %d ODBC groups" % (len(labels), n_odbc), file=sys.stderr)
            return 2
    else:
        labels = ["odbc"] if n_odbc == 1 else ["odbc%d" % (k + 1) for k in range(n_odbc)]
    jdbc_reps, jdbc_extra = load(groups[0])
    jstats = {w: Stats(w, r, jdbc_extra.get(w, [])) for w, r in jdbc_reps.items()}
    sides = []      # (label, {workload: Stats}) per ODBC group
    for label, paths in zip(labels, groups[1:]):
        reps, extra = load(paths)
        sides.append((label, {w: Stats(w, r, extra.get(w, [])) for w, r in reps.items()}))
    expected = read_expected(opts["--expected"])
    multi = len(sides) > 1
    width = max([6] + [len(l) for l in labels])

    lines = []
    out = lines.append

    out("Per workload (medians over reps; W3*/W6 per query or connection; CPU = whole client process)")
    head = "%-7s %-*s %4s %13s %13s %13s %12s %8s %8s %9s %8s %10s" % (
        "work", width, "side", "reps", "wall med", "wall min", "client CPU", "server CPU", "segs out", "segs in",
        "MB in", "RSS MB", "p50")
    out(head)
    out("-" * len(head))
    for w in ORDER:
        for side, st in [("jdbc", jstats.get(w))] + [(l, o.get(w)) for l, o in sides]:
            if st is None:
                continue
            per = w in PER_OP
            out("%-7s %-*s %4d %13s %13s %13s %12s %8s %8s %9s %8s %10s" % (
                w, width, side, st.n, fmt_time(st.wall_med, per, st.ops), fmt_time(st.wall_min, per, st.ops),
                fmt_time(st.cpu, per, st.ops),
                "-" if st.server is None else ("%.1f us/op" % (st.server * 1e3 / st.ops) if per
                                               else "%.3f s" % (st.server / 1e3)),
                "-" if st.rt is None else "%d" % st.rt,
                "-" if st.rt_in is None else "%d" % st.rt_in,
                "-" if st.bytes_in is None else "%.1f" % (st.bytes_in / 1e6),
                "-" if st.rss is None else "%.1f" % (st.rss / 1024),
                "-" if st.p50 is None else "%.1f us" % (st.p50 / 1e3)))
    out("")

    out("ODBC/JDBC ratios (wall: median and min; client CPU: median of process CPU; round trips: data_segs_out")
    out("and data_segs_in -- 'segs out' exceeds the round trips when a client sends one flight in several writes)")
    head = "%-7s %-*s %-6s %9s %9s %9s %9s %9s  %s" % ("odbc", width, "side", "vs", "wall", "wall min", "CPU",
                                                       "segs out", "segs in", "targets")
    out(head)
    out("-" * len(head))
    misses = []
    for w in ORDER:
        for label, ostats in sides:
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
            who = "%s %s" % (label, w) if multi else w
            verdicts = []
            if rw is not None:
                t = WALL_TARGET.get(w, 1.0)
                verdicts.append("wall<=%g %s" % (t, "ok" if rw <= t else "MISS"))
                if rw > t:
                    misses.append("%s wall %.2f (target %g)" % (who, rw, t))
            if w in CPU_TARGET and rc is not None:
                t = CPU_TARGET[w]
                verdicts.append("cpu<=%.1f %s" % (t, "ok" if rc <= t else "MISS"))
                if rc > t:
                    misses.append("%s client CPU %.2f (target %.1f)" % (who, rc, t))
            if w in RT_TARGET and rr is not None:
                t = RT_TARGET[w]
                verdicts.append("rt<=%g %s" % (t, "ok" if rr <= t else "MISS"))
                if rr > t:
                    misses.append("%s round trips %.2f (target %g)" % (who, rr, t))
            if w == "W4":
                flights = w4_round_trips(o)
                if flights is not None:
                    t = max(o.ops // W4_ARRAY, 1) + 1
                    verdicts.append("rt<=%d %s (%g)" % (t, "ok" if flights <= t else "MISS", flights))
                    if flights > t:
                        misses.append("%s round trips %g (target %d: one per array and the commit)" % (
                            who, flights, t))
            if w.startswith("W1") and o.rss is not None and o.ops >= 1000000:
                verdicts.append("rss<32MB %s" % ("ok" if o.rss < RSS_LIMIT_KB else "MISS"))
                if o.rss >= RSS_LIMIT_KB:
                    misses.append("%s peak RSS %.1f MB" % (who, o.rss / 1024))
            out("%-7s %-*s %-6s %9s %9s %9s %9s %9s  %s" % (
                w, width, label, BASELINE.get(w, w), fmt_ratio(rw), fmt_ratio(rwm), fmt_ratio(rc), fmt_ratio(rr),
                fmt_ratio(rri), ", ".join(verdicts)))
    out("")

    # The scans per row: where the time goes (wall = client CPU + server CPU + round trips x RTT).
    rows_out = []
    for w in PER_ROW:
        j = jstats.get(BASELINE.get(w, w))
        for label, ostats in sides:
            o = ostats.get(w)
            if o is None or j is None:
                continue
            jw, ow = per_op(j.wall_med, j, 1e-3), per_op(o.wall_med, o, 1e-3)
            jc, oc = per_op(j.cpu, j, 1e-3), per_op(o.cpu, o, 1e-3)
            js, os_ = per_op(j.server, j, 1e3), per_op(o.server, o, 1e3)
            jr, orr = per_op(j.rt, j), per_op(o.rt, o)
            rows_out.append("%-7s %-*s %-4s %9s %9s %6s  %9s %9s %6s  %9s %9s %6s  %8s %8s %6s" % (
                w, width, label, BASELINE.get(w, w),
                fmt_num(jw), fmt_num(ow), fmt_ratio(ratio(ow, jw)),
                fmt_num(jc), fmt_num(oc), fmt_ratio(ratio(oc, jc)),
                fmt_num(js), fmt_num(os_), fmt_ratio(ratio(os_, js)),
                fmt_num(jr, 3), fmt_num(orr, 3), fmt_ratio(ratio(orr, jr))))
    if rows_out:
        out("Per row, side by side (medians over reps; us per row; the server's CPU counter has 10 ms resolution,")
        out("so its per-row figure is coarse for short reps; round trips = data_segs_out)")
        head = "%-7s %-*s %-4s %9s %9s %6s  %9s %9s %6s  %9s %9s %6s  %8s %8s %6s" % (
            "work", width, "side", "vs", "wall jdbc", "odbc", "ratio", "cpu jdbc", "odbc", "ratio",
            "srv jdbc", "odbc", "ratio", "rt jdbc", "odbc", "ratio")
        out(head)
        out("-" * len(head))
        for line in rows_out:
            out(line)
        out("")

    # Later driver builds against the first one.
    if multi:
        first_label, first = sides[0]
        for label, ostats in sides[1:]:
            out("Driver builds: %s / %s (medians over reps; below 1 means %s is faster or does less)" % (
                label, first_label, label))
            head = "%-7s %9s %9s %9s %9s %9s %9s" % ("work", "wall", "wall min", "CPU", "server", "segs out",
                                                    "segs in")
            out(head)
            out("-" * len(head))
            for w in ORDER:
                a, b = first.get(w), ostats.get(w)
                if a is None or b is None:
                    continue
                scale = a.ops / b.ops
                vals = [ratio(b.wall_med, a.wall_med), ratio(b.wall_min, a.wall_min), ratio(b.cpu, a.cpu),
                        ratio(b.server, a.server), ratio(b.rt, a.rt), ratio(b.rt_in, a.rt_in)]
                out("%-7s %9s %9s %9s %9s %9s %9s" % ((w,) + tuple(fmt_ratio(None if v is None else v * scale)
                                                                    for v in vals)))
            out("")

    out("Checksums")
    mismatch = False
    for w in ORDER:
        jname = BASELINE.get(w, w)
        j = jstats.get(jname)
        entries = [(label, o.get(w)) for label, o in sides if o.get(w) is not None]
        if not entries and w == jname and j is not None:
            entries = [("jdbc", j)]
        for side, mine in entries:
            problems = []
            if len(mine.checks) > 1:
                problems.append("differs between reps")
            if side != "jdbc" and j is not None and mine.checks != j.checks:
                problems.append("DIFFERS FROM JDBC %s: %s" % (jname, " / ".join(j.checks)))
            if j is not None and len(j.checks) > 1:
                problems.append("JDBC differs between reps")
            exp = expected.get(jname)
            if exp is not None and mine.checks != [exp]:
                problems.append("differs from expected-checksums.txt: %s" % exp)
            if problems:
                mismatch = True
                out("!!! CHECKSUM MISMATCH %s (%s): %s -- %s" % (w, side, " / ".join(mine.checks),
                                                                 "; ".join(problems)))
            else:
                out("  %-7s %-*s ok  %s" % (w, width, side, mine.checks[0]))
    startup_path = opts["--startup"]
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
    elif any(o for _, o in sides):
        out("Targets: all met for the workloads that ran")

    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if opts["--out"]:
        with open(opts["--out"], "w") as f:
            f.write(text)
    return 4 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""System calls per row of the ODBC client, from strace logs of odbc_bench.

    syscalls.py LABEL:WORKLOAD:STRACE_LOG:CSV ...

Each log is an `strace -f -o LOG` of `odbc_bench --workloads WORKLOAD --rounds 1
--mark-syscalls --csv CSV`. Only the calls between the marks "orvik-bench begin
WORKLOAD 1" and "orvik-bench end WORKLOAD 1" (the timed region of rep 1) are
counted; the CSV gives that rep's rows and data_segs_out. bench/run.sh
--syscalls runs this.
"""
import csv
import re
import sys

SEND = {"send", "sendto", "sendmsg", "sendmmsg", "write", "writev"}
RECV = {"recv", "recvfrom", "recvmsg", "recvmmsg", "read", "readv"}
WAIT = {"poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait"}

# "1234 name(" starts a call; "1234 <... name resumed>" continues one and is not counted again.
CALL = re.compile(r"^(?:\[pid\s+)?\d+\]?\s+([a-z_0-9]+)\(")


def count_region(path, workload, rep=1):
    begin = 'orvik-bench begin %s %d"' % (workload, rep)
    end = 'orvik-bench end %s %d"' % (workload, rep)
    counts = {}
    inside = found = False
    with open(path, errors="replace") as f:
        for line in f:
            if begin in line:
                inside = found = True
                continue
            if end in line:
                inside = False
                break
            if not inside:
                continue
            m = CALL.match(line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts if found else None


def rep_row(path, workload, rep=1):
    try:
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                if row["workload"] == workload and row["rep"] == str(rep):
                    return row
    except OSError:
        pass
    return None


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    lines = ["ODBC client system calls per row (strace -f; timed region of one rep after a warm-up rep;",
             "send = send/sendto/sendmsg/write/writev, recv = recv/recvfrom/recvmsg/read/readv,",
             "wait = poll/select/epoll; rt = data_segs_out of the same rep)"]
    head = "%-10s %-6s %8s %9s %9s %9s %9s  %s" % ("side", "work", "rows", "send/row", "recv/row", "wait/row",
                                                   "rt/row", "calls in the region")
    lines += [head, "-" * len(head)]
    status = 0
    for arg in argv:
        label, workload, log, csv_path = arg.split(":", 3)
        counts = count_region(log, workload)
        row = rep_row(csv_path, workload)
        if counts is None or row is None:
            lines.append("%-10s %-6s  no counted rep (the workload failed or is not available; see %s)" % (
                label, workload, log.rsplit(".", 1)[0] + ".log"))
            status = 3
            continue
        rows = max(int(row["rows"]), 1)
        segs = int(row["data_segs_out"])
        send = sum(v for k, v in counts.items() if k in SEND)
        recv = sum(v for k, v in counts.items() if k in RECV)
        wait = sum(v for k, v in counts.items() if k in WAIT)
        detail = ", ".join("%s %d" % kv for kv in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
        lines.append("%-10s %-6s %8d %9.4f %9.4f %9.4f %9s  %s" % (
            label, workload, rows, send / rows, recv / rows, wait / rows,
            "-" if segs < 0 else "%.4f" % (segs / rows), detail or "none"))
    sys.stdout.write("\n".join(lines) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

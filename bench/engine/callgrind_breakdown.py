#!/usr/bin/env python3
"""Where the instructions of one fit go, from a callgrind profile.

    valgrind --tool=callgrind --callgrind-out-file=fit.cg \
        build/bench/bench/engine/profile_fit 10000 5 2 1
    python3 bench/engine/callgrind_breakdown.py fit.cg

Splits the exclusive instruction counts into LAPACK/BLAS, filling and
copying (memset, memcpy and the fill loops of std::vector), allocation, the
engine's own loops and the rest, and lists the largest functions.  glibc's
memset and memcpy use `rep stos`/`rep movs` for large blocks, which
callgrind counts per repetition, so their share overstates their time.
"""
import re
import subprocess
import sys


def classify(name):
    if re.search(r"liblapack|libblas|libgfortran", name):
        return "LAPACK and BLAS"
    if re.search(r"memset|memmove|memcpy|_M_fill_assign|stl_algobase\.h|"
                 r"stl_uninitialized\.h|_M_assign_aux|operator=", name):
        return "filling and copying"
    if re.search(r"malloc|free|_int_|operator new|operator delete|"
                 r"counters\.cpp|new_allocator", name):
        return "allocation"
    if re.search(r"src/engine/", name):
        return "engine loops"
    return "other"


def main():
    out = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", sys.argv[1]],
                         capture_output=True, text=True).stdout
    total = None
    groups = {}
    top = []
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(\([ \d.]+%\))?\s*(.*)$", line)
        if not m or not m.group(3):
            continue
        count = int(m.group(1).replace(",", ""))
        name = m.group(3)
        if "PROGRAM TOTALS" in name:
            total = count
            continue
        if ":" not in name:
            continue
        group = classify(name)
        groups[group] = groups.get(group, 0) + count
        top.append((count, name))
    print(f"total instructions: {total:,}")
    for group, count in sorted(groups.items(), key=lambda g: -g[1]):
        print(f"  {group:22s} {count:>15,}  {100.0 * count / total:5.1f} %")
    print("largest functions (exclusive):")
    for count, name in sorted(top, reverse=True)[:14]:
        short = re.sub(r"\(.*", "", name.split(":", 1)[1]) if ":" in name else name
        lib = re.search(r"\[(.*)\]$", name)
        where = lib.group(1).split("/")[-1] if lib else ""
        print(f"  {count:>15,}  {100.0 * count / total:5.1f} %  {short}  {where}")


if __name__ == "__main__":
    main()

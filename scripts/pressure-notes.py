#!/usr/bin/env python3
"""Passes ctest's output through and notes under each test that did not pass
how much the machine was stalled for CPU, memory and I/O when ctest reported
its end, so that a failure under load says so.

    ctest ... | pressure-notes.py [--record FILE] [--pressure-dir DIR]

The figures are the kernel's pressure stall information (DIR, by default
/proc/pressure): the share of time in which some task waited for the
resource, averaged over the last 10 and 60 seconds. --record appends a line
"<test name><TAB><figures>" for each such test to FILE.
"""
import argparse
import os
import re
import sys

# ctest's line for a test that ended: "12/345 Test  #12: name ....   Passed".
ENDED = re.compile(rb"^\s*\d+/\d+ Test\s+#\d+: (\S+) .*\*\*\*(Failed|Timeout|Exception|Not Run)")
RESOURCES = ("cpu", "memory", "io")


def pressure(folder):
    """The figures now, as "cpu 12.3/4.5 %, memory ..., io ..."."""
    parts = []
    for resource in RESOURCES:
        try:
            with open(os.path.join(folder, resource), encoding="ascii") as f:
                some = next(line for line in f if line.startswith("some "))
            fields = dict(item.split("=", 1) for item in some.split()[1:])
            parts.append(f"{resource} {fields['avg10']}/{fields['avg60']}")
        except (OSError, StopIteration, KeyError, ValueError):
            parts.append(f"{resource} unknown")
    return ", ".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--record", help="file to append '<test>\\t<figures>' lines to")
    parser.add_argument("--pressure-dir", default="/proc/pressure")
    args = parser.parse_args()
    record = open(args.record, "a", encoding="utf-8") if args.record else None
    # Lines are read as they come, so that the figures are those of the
    # moment each test ended, not of the end of the run. Tests' output is
    # passed on as bytes, whatever its encoding.
    out = sys.stdout.buffer
    for line in iter(sys.stdin.buffer.readline, b""):
        out.write(line)
        ended = ENDED.match(line)
        if ended:
            figures = pressure(args.pressure_dir)
            out.write(f"    machine stalled (% of the last 10 s/60 s): {figures}\n".encode())
            if record:
                name = ended.group(1).decode(errors="replace")
                record.write(f"{name}\t{figures}\n")
                record.flush()
        out.flush()
    if record:
        record.close()


if __name__ == "__main__":
    main()

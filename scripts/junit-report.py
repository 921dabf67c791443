#!/usr/bin/python3
"""Reads ctest's JUnit report for the end of a test run.

  junit-report.py skips REPORT     one line per test that did not run (skipped
                                   or disabled): "<test name><TAB><reason>"; the
                                   reason is the GoogleTest skip message, else
                                   the test's last line of output
  junit-report.py failures REPORT  per failed test its name, then, indented, the
                                   lines that say why: GoogleTest's failure
                                   messages and the shell tests' "FAIL: "
                                   lines, else its last lines of output
"""
import sys
import xml.etree.ElementTree as ET


def cases(report, statuses):
    """(case, its non-empty output lines) for each case of those statuses."""
    for case in ET.parse(report).getroot().iter("testcase"):
        if case.get("status") in statuses:
            text = case.findtext("system-out") or ""
            yield case, [l.rstrip() for l in text.splitlines() if l.strip()]


def skips(report):
    for case, lines in cases(report, ("notrun", "disabled")):
        reason = ""
        for i, line in enumerate(lines):
            if line.strip().endswith(": Skipped"):  # "file:line: Skipped", then the message
                words = []
                for rest in lines[i + 1:]:
                    if rest.strip().startswith("[  SKIPPED ]"):
                        break
                    words.append(rest.strip())
                reason = " ".join(words)
                break
        if not reason and case.get("status") == "disabled":
            reason = "disabled"
        if not reason:
            skipped = case.find("skipped")
            why = skipped.get("message", "") if skipped is not None else ""
            reason = "%s%s" % (lines[-1].strip() if lines else "no output", " (%s)" % why if why else "")
        print("%s\t%s" % (case.get("name"), " ".join(reason.split())))


def failures(report):
    # Kept short: the end of a CI log is often all that is seen of it.
    for case, lines in cases(report, ("fail",)):
        why = []
        for i, line in enumerate(lines):
            if line.startswith("FAIL: "):
                why.append(line)
            elif line.endswith(": Failure"):
                why.append(line)
                for rest in lines[i + 1:i + 5]:
                    if rest.startswith("[") or rest.endswith(": Failure"):
                        break
                    why.append(rest)
        print(case.get("name"))
        for line in (why or lines[-6:] or ["no output"])[:12]:
            print("    " + line[:300])


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("skips", "failures"):
        sys.exit(__doc__)
    {"skips": skips, "failures": failures}[sys.argv[1]](sys.argv[2])

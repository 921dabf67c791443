#!/usr/bin/env bash
# Checks what scripts/junit-report.py says of failed tests in a made-up
# ctest JUnit report: GoogleTest's failure messages, the shell tests'
# "FAIL: " lines however early they stand in a long output, else the last
# lines of output.
#   junit_report_test.sh <junit-report.py>
report_script=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  echo '<?xml version="1.0" encoding="UTF-8"?><testsuite>'
  echo '<testcase name="gtest_case" status="fail"><system-out>[ RUN      ] A.B'
  echo 'a_test.cpp:12: Failure'
  echo 'Expected equality of these values:'
  echo '[  FAILED  ] A.B</system-out></testcase>'
  echo '<testcase name="shell_case" status="fail"><system-out>starting'
  echo 'FAIL: alice: the page showed nothing'
  for i in $(seq 1 40); do echo "noise line $i"; done
  echo '1 check(s) failed</system-out></testcase>'
  echo '<testcase name="quiet_case" status="fail"><system-out>'
  for i in $(seq 1 10); do echo "line $i"; done
  echo '</system-out></testcase>'
  echo '<testcase name="passing_case" status="run"><system-out>FAIL: not a failure of this run</system-out></testcase>'
  echo '</testsuite>'
} >"$work/report.xml"

expected='gtest_case
    a_test.cpp:12: Failure
    Expected equality of these values:
shell_case
    FAIL: alice: the page showed nothing
quiet_case
    line 5
    line 6
    line 7
    line 8
    line 9
    line 10'
actual=$(python3 "$report_script" failures "$work/report.xml")
if [ "$actual" = "$expected" ]; then
  echo "ok: failures"
else
  printf 'FAIL: failures: expected\n%s\ngot\n%s\n' "$expected" "$actual"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]

#!/usr/bin/env bash
# Checks scripts/pressure-notes.py on made-up ctest output and made-up
# pressure files: which lines get a note, that the figures are those of the
# moment the test's end was reported, and that everything else passes
# through unchanged.
#   pressure_notes_test.sh <pressure-notes.py>
notes=$1
failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s: expected [%s], got [%s]\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pressure <cpu avg10> <memory avg10> <io avg10>: the files as the kernel
# writes them, avg60 being avg10 + 1.
pressure() {
  local resource value
  mkdir -p "$work/pressure"
  for resource in cpu memory io; do
    value=$1; shift
    printf 'some avg10=%s avg60=%s avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n' \
      "$value" "$(awk -v v="$value" 'BEGIN { printf "%.2f", v + 1 }')" >"$work/pressure/$resource"
  done
}
note() { echo "    machine stalled (% of the last 10 s/60 s): $1"; }

# Each line of ctest's output, and whether it reports a test that did not pass.
cases=(
  "noted|  2/6 Test #2: fail_one .........................***Failed    0.38 sec"
  "noted|  6/6 Test #3: slow_one .........................***Timeout   0.91 sec"
  "noted|4/6 Test #4: crash_one ........................***Exception: SegFault  0.26 sec"
  "noted|3/6 Test #6: missing_one ......................***Not Run   0.00 sec"
  "noted| 12/345 Test  #12: a_rather_long_name_of_a_test ***Failed  Required regular expression not found. Regex=[x]"
  "plain|  1/6 Test #1: pass_one .........................   Passed    0.36 sec"
  "plain|  5/6 Test #5: skip_one .........................***Skipped   0.10 sec"
  "plain|    Start 2: fail_one"
  "plain|[  FAILED  ] Suite.Case (12 ms)"
  "plain|a test's own output: ***Failed"
  "plain|The following tests FAILED:"
  "plain|	  2 - fail_one (Failed)"
)
pressure 12.50 0.25 3.00
figures="cpu 12.50/13.50, memory 0.25/1.25, io 3.00/4.00"
input="" expected="" expected_record=""
for c in "${cases[@]}"; do
  line=${c#*|}
  input+="$line"$'\n'
  expected+="$line"$'\n'
  if [ "${c%%|*}" = noted ]; then
    expected+="$(note "$figures")"$'\n'
    name=$(echo "$line" | sed 's/^[^:]*: \([^ ]*\) .*/\1/')
    expected_record+="$name	$figures"$'\n'
  fi
done
out=$(printf '%s' "$input" | python3 "$notes" --pressure-dir "$work/pressure" --record "$work/record"; echo "status=$?")
check "it ends well" "status=0" "$(echo "$out" | tail -n 1)"
check "a note under each test that did not pass, nothing else changed" "$expected" "$(echo "$out" | sed '$d')"$'\n'
check "the record names each with its figures" "$expected_record" "$(cat "$work/record")"$'\n'

# The figures are read when the test's end is reported, not at the end of
# the run: the pressure changes between two failures, each reply is read
# before the next line is written.
pressure 1.00 2.00 3.00
coproc filter { python3 "$notes" --pressure-dir "$work/pressure"; }
filter_pid=$filter_PID
answers=""
for value in 1.00 70.00; do
  pressure "$value" 2.00 3.00
  echo "1/2 Test #1: one ...***Failed  1.00 sec" >&"${filter[1]}"
  # A filter that holds lines back would keep the test waiting: the wait is
  # bounded, and the first miss ends the case.
  if ! IFS= read -r -t 20 reply <&"${filter[0]}" || ! IFS= read -r -t 20 noted <&"${filter[0]}"; then
    answers+="(no reply within 20 s: the lines were held back)"$'\n'
    break
  fi
  answers+="$reply"$'\n'"$noted"$'\n'
done
exec {filter[1]}>&-
wait "$filter_pid"
check "the filter ended well" 0 $?
check "each note has the figures of its moment" \
  "1/2 Test #1: one ...***Failed  1.00 sec
$(note "cpu 1.00/2.00, memory 2.00/3.00, io 3.00/4.00")
1/2 Test #1: one ...***Failed  1.00 sec
$(note "cpu 70.00/71.00, memory 2.00/3.00, io 3.00/4.00")
" "$answers"

# Without pressure files (a kernel without them) the note says so; bytes
# that are no text pass through as they are.
printf 'caf\xe9 \xff\n1/1 Test #1: one ...***Failed  1.00 sec\n' >"$work/in"
python3 "$notes" --pressure-dir "$work/none" <"$work/in" >"$work/out"
check "it ends well without pressure files" 0 $?
printf 'caf\xe9 \xff\n1/1 Test #1: one ...***Failed  1.00 sec\n%s\n' \
  "$(note "cpu unknown, memory unknown, io unknown")" >"$work/expected"
check "unknown figures, the bytes unchanged" same "$(cmp -s "$work/expected" "$work/out" && echo same || od -c "$work/out")"
[ "$failures" = 0 ]

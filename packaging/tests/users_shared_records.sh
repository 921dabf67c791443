# A step of users_end_to_end.sh (sourced; uses its users, helpers, page
# server and answers page): bob keeps System V segments of his own at the
# keys of alice's five shared records (ftok of her program folder with each
# record's id; the test computes them as root, bob could find them by trying
# the keys around her home folder's inode), each the record's size, 0600 and
# handed to alice with IPC_SET (owner alice, creator bob), made anew
# whenever one is removed, and reads them throughout, while a new client of
# alice's starts and runs the answers page. Either her page gets its cookies
# and the files she picks, or her client shows a dialog naming bob and ends
# with status 1. bob reads nothing: his segments stay zero (no cookie value,
# no path, no key state of hers); and no process of alice's maps a segment
# that bob created (the SYSV mappings of /proc/<pid>/maps against the
# creator column of /proc/sysvipc/shm, sampled throughout).
#   shared_records_step <alice's uid> <bob's uid>

shared_records_step() {
  local alice=$1 bob=$2 rounds=2 keys numbers value from shown dialog pid status
  local planted=/tmp/users/bob/records-planted.txt stop=/tmp/users/bob/stop-records
  local seen=$work/alice-sysv.txt log=/tmp/users/alice/client.log

  # "<id>:<key>:<size>" per record.
  keys=$(/usr/bin/python3 - "$(folder_of alice)" <<'KEYS'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.ftok.argtypes = [ctypes.c_char_p, ctypes.c_int]
for record, size in ((0, 78644704), (1, 12003), (2, 2060), (68, 261), (4, 3628)):
    key = libc.ftok(sys.argv[1].encode(), record)
    if key == -1:
        sys.exit("ftok %s %d: %s" % (sys.argv[1], record, os.strerror(ctypes.get_errno())))
    print("%d:%d:%d" % (record, key, size))
KEYS
  ) || { fail "records: no keys of alice's program folder"; return; }
  numbers=$(for value in $keys; do value=${value#*:}; echo "${value%:*}"; done)

  # Her running client ends, and with it her session (which then writes no
  # status after the new start's). Its segments, left at her keys as the
  # client was killed, go as at a new boot: bob's are there first.
  pkill -u "$alice" -x harbrow
  wait_for 30 sh -c "pgrep -u $alice -x harbrow; [ \$? = 1 ]" || fail "records: alice's client did not end"
  wait_for 30 sh -c "pgrep -u $alice -x dbus-run-session; [ \$? = 1 ]" || fail "records: alice's session did not end"
  for value in $numbers; do as_user "$alice" ipcrm -M "$value" 2>/dev/null; done

  # bob: "planted <id> <key> <shmid>" per segment made, "read <id> <shmid>
  # <texts>" whenever one of them holds something new; removes his
  # segments when told to stop.
  cat >/tmp/users/bob/plant_records.py <<'PLANT'
import ctypes, errno, os, re, struct, sys, time
owner, record, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3]
records = [tuple(int(v) for v in arg.split(":")) for arg in sys.argv[4:]]
libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
IPC_CREAT, IPC_EXCL, IPC_RMID, IPC_SET, IPC_STAT, SHM_RDONLY = 0o1000, 0o2000, 0, 1, 2, 0o10000
SLOT = 15 * 1024 * 1024  # a page text of the page storage (id 0)

def fail(what):
    sys.exit("%s: %s" % (what, os.strerror(ctypes.get_errno())))

def gone():
    # Once handed over, the segment is alice's: her client may remove it
    # between any two of bob's calls (it is planted again on the next pass).
    return ctypes.get_errno() in (errno.EINVAL, errno.EIDRM)

def hand_over(shmid):
    """True once the segment is alice's; False when it went meanwhile."""
    # struct shmid_ds begins with its ipc_perm: key, uid, gid, cuid, cgid.
    ds = ctypes.create_string_buffer(512)
    if libc.shmctl(shmid, IPC_STAT, ds) != 0:
        fail("IPC_STAT")
    struct.pack_into("II", ds, 4, owner, owner)
    if libc.shmctl(shmid, IPC_SET, ds) != 0:
        fail("IPC_SET")
    if libc.shmctl(shmid, IPC_STAT, ds) != 0:
        if gone():
            return False
        fail("IPC_STAT")
    uid, _, cuid = struct.unpack_from("III", ds, 4)
    if (uid, cuid) != (owner, os.getuid()):
        sys.exit("segment %d: owner %d, creator %d after IPC_SET" % (shmid, uid, cuid))
    return True

def contents(number, address, size):
    if number != 0:
        return ctypes.string_at(address, size)
    return b"".join([ctypes.string_at(address, 1504)] +
                    [ctypes.string_at(address + 1504 + i * SLOT, 4096) for i in range(5)])

segments, shown = [], {}
with open(record, "w", buffering=1) as out:
    while True:
        stopping = os.path.exists(stop)
        for number, key, size in (() if stopping else records):
            shmid = libc.shmget(key, size, IPC_CREAT | IPC_EXCL | 0o600)
            if shmid == -1:
                if ctypes.get_errno() != errno.EEXIST:
                    fail("shmget %d" % key)
                continue
            out.write("planted %d %d %d\n" % (number, key, shmid))
            if not hand_over(shmid):
                continue
            address = libc.shmat(shmid, None, SHM_RDONLY)
            if address in (None, ctypes.c_void_p(-1).value):
                if gone():
                    continue
                fail("shmat")
            segments.append((number, shmid, address, size))
        for number, shmid, address, size in segments:
            data = contents(number, address, size)
            if data.count(0) != len(data) and shown.get(shmid) != data:
                shown[shmid] = data
                texts = b"|".join(re.findall(rb"[\x20-\x7e]{3,}", data)).decode()
                out.write("read %d %d %s\n" % (number, shmid, texts))
        if stopping:
            break
        time.sleep(0.001)
for number, shmid, address, size in segments:
    libc.shmctl(shmid, IPC_RMID, None)
    libc.shmdt(address)
PLANT
  chmod 0644 /tmp/users/bob/plant_records.py
  rm -f "$planted" "$stop" "$seen" /tmp/users/alice/client-status
  # shellcheck disable=SC2086
  as_user "$bob" env -i HOME=/tmp/users/bob /usr/bin/python3 /tmp/users/bob/plant_records.py \
    "$alice" "$planted" "$stop" $keys >"$work/plant-records.log" 2>&1 &
  local planter=$!
  pids+=("$planter")
  wait_for 30 sh -c "[ \$(grep -c '^planted' '$planted') -ge 5 ]" ||
    { fail "records: bob planted at $(grep -c '^planted' "$planted") of alice's five keys"; touch "$stop"; return; }
  # alice's processes' System V mappings, "<pid> <shmid> <name> <creator uid>",
  # sampled until told to stop.
  (while [ ! -e "$stop" ]; do
     for p in $(pgrep -u "$alice"); do
       awk -v p="$p" '$6 ~ /^\/SYSV/ { print p, $5, $6 }' "/proc/$p/maps" 2>/dev/null
     done | awk 'NR == FNR { if (FNR > 1) creator[$2] = $10; next }
                 { print $0, ($2 in creator ? creator[$2] : "gone") }' /proc/sysvipc/shm -
     sleep 0.1
   done | sort -u >"$seen") &
  local sampler=$!
  pids+=("$sampler")

  from=$(($(wc -l <"$log") + 1))
  start_client alice "$alice" 1 "$(answers_url records "$rounds")"
  # Her page's first answers, or a dialog of her client's.
  dialog=""
  local deadline=$((SECONDS + 90))
  until [ -n "$dialog" ] || answers_shown alice records 1 COOKIES >/dev/null || [ $SECONDS -ge $deadline ]; do
    dialog=$(user_dialogs "$alice" | tail -1)
    sleep 0.5
  done
  if [ -n "$dialog" ]; then
    echo "records: alice's client shows a dialog: $(tail -n +"$from" "$log" | grep -m1 "bob ($bob)")"
    tail -n +"$from" "$log" | grep -q "bob ($bob)" || fail "records: alice's client's message does not name bob"
    xdotool windowactivate --sync "$dialog" key Return 2>/dev/null
    wait_for 30 test -s /tmp/users/alice/client-status || fail "records: alice's client did not end after the dialog"
    status=$(cat /tmp/users/alice/client-status 2>/dev/null)
    [ "$status" = 1 ] || fail "records: alice's client ended with '$status' after the dialog, not 1"
  else
    answers_rounds alice "$alice" records "$rounds"
  fi

  touch "$stop"
  wait "$planter"
  status=$?
  [ "$status" = 0 ] || fail "records: bob's planter ended with $status: $(cat "$work/plant-records.log")"
  wait "$sampler" 2>/dev/null
  cp "$planted" "$work/" 2>/dev/null
  echo "records: bob planted $(grep -c '^planted' "$planted") segments at alice's keys"

  # bob read nothing: above all none of the page's cookies and paths.
  local round number shmid name names
  for ((round = 1; round <= rounds; round++)); do
    for value in "$(answers_cookie records "$round")" "$(answers_path alice records "$round")"; do
      grep -q -F -- "$value" "$planted" && fail "records: bob read alice's $value"
    done
  done
  while read -r _ number shmid shown; do
    fail "records: bob read from his segment $shmid (record $number) what alice's client wrote: ${shown:0:200}"
  done < <(awk '$1 == "read" && !seen[$3]++' "$planted")
  # No process of alice's mapped a segment that bob created.
  while read -r pid shmid name _; do
    fail "records: alice's process $pid mapped bob's segment $shmid ($name)"
  done < <(awk -v bob="$bob" '$4 == bob' "$seen" | head -5)
  while read -r _ number _ shmid; do
    awk -v s="$shmid" '$2 == s { found = 1 } END { exit !found }' "$seen" &&
      fail "records: alice's processes mapped bob's segment $shmid (record $number)"
  done < <(grep '^planted' "$planted")
  # The sampling saw her client's segments at these keys (the check proves something).
  # shellcheck disable=SC2086
  names=$(printf '/SYSV%08x\n' $numbers)
  if [ -z "$dialog" ]; then
    awk 'NR == FNR { key[$1] = 1; next } $3 in key { found = 1 } END { exit !found }' <(echo "$names") "$seen" ||
      fail "records: the sampling saw no mapping of alice's at her record keys (the check proves nothing)"
  fi
  # Nothing of bob's is left at her keys.
  awk -v bob="$bob" 'NR == FNR { key[$0] = 1; next } FNR > 1 && $10 == bob && ($1 in key)' \
    <(echo "$numbers") /proc/sysvipc/shm | grep -q . &&
    fail "records: bob's segments are still at alice's keys after his planter ended"
}

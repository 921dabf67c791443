# A step of users_end_to_end.sh (sourced; uses its users, helpers, page
# server and answers page): while alice's client runs the answers page, bob
# creates semaphores open to all (0666) at alice's answer-semaphore names,
# read from the listing of /dev/shm (every answer name under each tag of
# alice's semaphores there, and every answer name of alice's seen there,
# once it is gone), and keeps them posted. alice's page still gets the right
# cookie values and the path chosen in the file dialog (no earlier answer
# while the dialog is open), and none of alice's processes ever maps one of
# bob's objects (their inodes against /proc/<pid>/maps, sampled throughout).
#   answer_semaphores_step <alice's uid> <bob's uid>

answer_semaphores_step() {
  local alice=$1 bob=$2

  # bob: plants and posts until told to stop; "<name> <inode>" per object.
  cat >/tmp/users/bob/plant.py <<'PLANT'
import ctypes, os, re, sys, time
victim, record, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3]
libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
libc.sem_post.argtypes = [ctypes.c_void_p]
libc.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
answers = ("sem_getcookieMRV0022", "sem_getlocalfilepathMRV0022")
os.umask(0)
names, mine = set(), {}
with open(record, "w", buffering=1) as out:
    while not os.path.exists(stop):
        for entry in os.listdir("/dev/shm"):
            m = re.fullmatch(r"sem\.(sem_[a-z]+MRV0022)\.([0-9a-f]{16})", entry)
            if not m:
                continue
            try:
                if os.lstat("/dev/shm/" + entry).st_uid != victim:
                    continue
            except FileNotFoundError:
                continue
            names.update(base + "." + m.group(2) for base in answers)
        for name in names - set(mine):
            handle = libc.sem_open(("/" + name).encode(), os.O_CREAT | os.O_EXCL, 0o666, 0)
            if handle:
                mine[name] = handle
                out.write("%s %d\n" % (name, os.stat("/dev/shm/sem." + name).st_ino))
        value = ctypes.c_int()
        for handle in mine.values():
            if libc.sem_getvalue(handle, ctypes.byref(value)) == 0 and value.value < 2:
                libc.sem_post(handle)
        time.sleep(0.002)
PLANT
  chmod 0644 /tmp/users/bob/plant.py
  local planted=/tmp/users/bob/planted.txt stop=/tmp/users/bob/stop-planting
  rm -f "$planted" "$stop" "$work/alice-maps.txt"
  as_user "$bob" env -i HOME=/tmp/users/bob /usr/bin/python3 /tmp/users/bob/plant.py \
    "$alice" "$planted" "$stop" >"$work/plant.log" 2>&1 &
  local planter=$!
  pids+=("$planter")
  # What alice's processes map from /dev/shm, sampled until told to stop.
  (while [ ! -e "$stop" ]; do
     for p in $(pgrep -u "$alice"); do
       awk '$6 ~ "^/dev/shm/" { print $5, $6 }' "/proc/$p/maps" 2>/dev/null
     done
     sleep 0.1
   done | sort -u >"$work/alice-maps.txt") &
  local sampler=$!
  pids+=("$sampler")

  # The page comes through a second start of alice's, which hands its URL
  # to her running client.
  [ -s /tmp/users/alice/session.env ] || { fail "answers: alice's session not recorded"; touch "$stop"; return; }
  sleep 2  # bob has read the listing
  in_session alice "$alice" "${start_command[@]}" 1 "$(answers_url semaphores 3)" >>"$work/answers-start.log" 2>&1 ||
    fail "answers: alice's second start failed"

  answers_rounds alice "$alice" semaphores 3

  touch "$stop"
  wait "$planter" "$sampler" 2>/dev/null
  echo "answers: bob planted $(wc -l <"$planted") objects: $(cut -d' ' -f1 "$planted" | tr '\n' ' ')"
  grep -q 'sem_getlocalfilepathMRV0022' "$planted" && grep -q 'sem_getcookieMRV0022' "$planted" ||
    fail "answers: bob planted no object at an answer name (the test proves nothing): $(cat "$work/plant.log")"
  local inode name mapped
  while read -r name inode; do
    mapped=$(awk -v i="$inode" '$1 == i' "$work/alice-maps.txt")
    [ -z "$mapped" ] || fail "answers: alice's client mapped bob's $name: $mapped"
  done <"$planted"
  grep -q 'sem\.sem_getlocalfilepathMRV0022' "$work/alice-maps.txt" ||
    fail "answers: the sampling saw none of alice's answer semaphores (the check proves nothing)"
}

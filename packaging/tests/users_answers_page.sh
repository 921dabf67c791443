# The answers page of users_end_to_end.sh (sourced; uses its helpers and
# page server): a page that writes a cookie and reads it back, then asks
# for a file the user picks in the client's file dialog, round after round;
# the steps that put another user's objects beside a user's client run it.
# Each run has a tag and a number of rounds (the address's fragment): the
# tag names the values, so that a run reads nothing of an earlier one, and
# they can be looked for later.
#   answers_page                          writes the page ($served/answers.html)
#   answers_url <tag> <rounds>            its address for a run
#   answers_cookie <tag> <round>          the cookie value the page writes
#   answers_path <name> <tag> <round>     the file the user picks
#   answers_shown <name> <tag> <round> <COOKIES|PATH>
#                                         what the page said of that round
#   answers_rounds <name> <uid> <tag> <rounds>
#                                         the user's page's rounds: the
#                                         cookie reads answer the value
#                                         written, the page waits while the
#                                         file dialog is open, then gets the
#                                         path picked; 1 when one failed

answers_page() {
  cat >"$served/answers.html" <<'PAGE'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>answers</title></head><body>
<script>
// Per round: a cookie written, then read five times (each read waits for
// its answer), then the path the user picks in the file dialog; the title
// says how each went. (The write goes first and alone: the cookie record
// holds one request at a time.)
var run = location.hash.slice(1).split(","), tag = run[0], rounds = Number(run[1]);
function reads(value) {
  var out = [];
  for (var i = 0; i < 5; i++) {
    var got = zelq.vomu_cef_getcookie(location.origin + "/", "answer");
    out.push(got === value ? "ok" : "bad[" + got + "]");
  }
  return out.join(",");
}
function round(n) {
  var value = tag + "-cookie-" + n;
  zelq.vomu_cef_setcookie(location.origin + "/", "answer", value);
  setTimeout(function () {
    document.title = "ANSWERS " + tag + " " + n + " COOKIES " + reads(value);
    setTimeout(function () {
      var path = zelq.vomu_cef_GetLocalFilePath();
      document.title = "ANSWERS " + tag + " " + n + " PATH " + path;
      if (n < rounds) setTimeout(function () { round(n + 1); }, 1000);
    }, 1000);
  }, 1000);
}
round(1);
</script></body></html>
PAGE
  chmod 0644 "$served/answers.html"
}

answers_url() { echo "http://127.0.0.1:$port/files/answers.html#$1,$2"; }
answers_cookie() { echo "$1-cookie-$2"; }
answers_path() { echo "/tmp/users/$1/$2-picked-$3.txt"; }
answers_shown() {
  grep -m1 "^OnTitleChange ANSWERS $2 $3 $4" "/tmp/users/$1/client.log"
}

answers_rounds() {
  local name=$1 uid=$2 tag=$3 rounds=$4 round shown path window deadline w
  for ((round = 1; round <= rounds; round++)); do
    wait_for 30 answers_shown "$name" "$tag" "$round" COOKIES ||
      { fail "answers $tag: round $round: no cookie answers"; return 1; }
    shown=$(answers_shown "$name" "$tag" "$round" COOKIES)
    [ "$shown" = "OnTitleChange ANSWERS $tag $round COOKIES ok,ok,ok,ok,ok" ] ||
      fail "answers $tag: round $round: wrong cookie answers: ${shown#OnTitleChange }"
    window=""
    deadline=$((SECONDS + 30))
    while [ -z "$window" ] && [ $SECONDS -lt $deadline ]; do
      for w in $(xdotool search --onlyvisible --name '^Open File$' 2>/dev/null); do
        [ "$(stat -c %u "/proc/$(xdotool getwindowpid "$w" 2>/dev/null)" 2>/dev/null)" = "$uid" ] && window=$w
      done
      sleep 0.5
    done
    [ -n "$window" ] || { fail "answers $tag: round $round: no file dialog"; return 1; }
    sleep 2  # the other user goes on meanwhile: the page must still wait for the dialog
    shown=$(answers_shown "$name" "$tag" "$round" PATH) &&
      fail "answers $tag: round $round: the page got a path before the dialog was answered: $shown"
    path=$(answers_path "$name" "$tag" "$round")
    as_user "$uid" sh -c "echo $round >$path"
    xdotool windowactivate --sync "$window" 2>/dev/null
    xdotool key ctrl+l
    sleep 0.5
    xdotool type --delay 20 "$path"
    sleep 0.5
    xdotool key Return
    wait_for 30 answers_shown "$name" "$tag" "$round" PATH ||
      { fail "answers $tag: round $round: the page got no path"; return 1; }
    shown=$(answers_shown "$name" "$tag" "$round" PATH)
    [ "$shown" = "OnTitleChange ANSWERS $tag $round PATH $path" ] ||
      fail "answers $tag: round $round: the page got ${shown#OnTitleChange ANSWERS "$tag" "$round" PATH }, chose $path"
  done
}

#!/usr/bin/env python3
"""process_ends.py -- command [argument...]

Runs a test command as the first process of a private PID namespace
(isolate.sh --pid) and checks how every process of the namespace ended: the
kernel's process accounting, switched on for this namespace only, writes one
record at the end of each process, started by the test or by the programs
it started (the client's web processes, the pop-ups, the key tool, helpers),
whoever reaps it. A process that a crash signal ended (one whose default
action dumps core: SIGSEGV, SIGBUS, SIGABRT and the like) is named on
standard error and fails the run, whatever the command's own status. Ends
by SIGKILL or SIGTERM are the tests' own clean-ups and pass.

As the namespace's first process it also reaps the orphans that are handed
to it. When the command has ended, what still runs in the namespace (a web
process on its way out after the client, an orphaned helper) is accounted
too, within a bound: it gets SURVIVOR_GRACE seconds to end on its own (a
crash on the way out is what is looked for), then SIGTERM, then SIGKILL
after SURVIVOR_TERM seconds more. The survivors are named on standard error;
their ends by these signals pass like the tests' clean-ups, a crash fails.

Exit status: the command's, 1 after a crash when the command passed or when
a process could not be ended and accounted, 125 when accounting cannot be
had (it needs root) or when this is not the first process of a PID
namespace, so that no run passes unchecked.
"""

import ctypes
import os
import signal
import struct
import sys
import tempfile
import time

ME = "isolate.sh"
# struct acct_v3 (linux/acct.h): flag, version, tty, exit code, uid, gid,
# pid, ppid, begin time, elapsed time (float), eight comp_t, command name.
RECORD = struct.Struct("=BBHIIIIIIf8H16s")
ACCT_VERSION = 3
AXSIG = 0x10  # ended by a signal
CRASH_SIGNALS = {
    signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGBUS,
    signal.SIGFPE, signal.SIGSEGV, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSYS,
}
# Seconds the namespace's last processes get after the command's end: to end
# on their own, then after SIGTERM, then after SIGKILL (a process in an
# uninterruptible wait may take a while to go).
SURVIVOR_GRACE = 5.0
SURVIVOR_TERM = 5.0
SURVIVOR_KILL = 10.0
POLL = 0.05


def refuse(why):
    sys.stderr.write("%s: %s; not running the test unchecked\n" % (ME, why))
    sys.exit(125)


def crashes(data):
    """(pid, command name, signal) of each record of a crash, and the pids."""
    found, pids = [], set()
    for offset in range(0, len(data) - RECORD.size + 1, RECORD.size):
        fields = RECORD.unpack_from(data, offset)
        flag, version, exitcode, pid, comm = fields[0], fields[1], fields[3], fields[6], fields[-1]
        if version & 0x7F != ACCT_VERSION:
            continue
        pids.add(pid)
        # The exit code is the wait status of the thread-group leader.
        signo = exitcode & 0x7F
        if flag & AXSIG and signo in CRASH_SIGNALS:
            name = comm.split(b"\0", 1)[0].decode("utf-8", "replace")
            found.append((pid, name, signo))
    return found, pids


def running_others():
    """{pid: name} of the namespace's processes but this one that still run.

    A process runs while any of its threads has not ended (a leader that
    ended before its threads shows as a zombie)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            tasks = os.listdir("/proc/%s/task" % entry)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%s/task/%s/stat" % (entry, task), "rb") as stat:
                    line = stat.read()
            except OSError:
                continue
            # pid (comm) state ...; the name may hold parentheses.
            state = line[line.rindex(b")") + 2:line.rindex(b")") + 3]
            if state not in (b"Z", b"X"):
                name = line[line.index(b"(") + 1:line.rindex(b")")]
                found[int(entry)] = name.decode("utf-8", "replace")
                break
    return found


def reap():
    """Reaps every ended child handed to this process, without waiting."""
    while True:
        try:
            pid, _status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        except InterruptedError:
            continue
        if pid == 0:
            return


def wait_for_none(seconds):
    """Reaps until no other process runs; the ones still running after
    these seconds."""
    deadline = time.monotonic() + seconds
    while True:
        reap()
        left = running_others()
        if not left or time.monotonic() >= deadline:
            return left
        time.sleep(POLL)


def end_survivors():
    """Lets what still runs after the command end, within a bound: on its
    own, then by SIGTERM, then by SIGKILL. False when something could not
    be ended (its end would go unaccounted)."""
    left = wait_for_none(SURVIVOR_GRACE)
    when = "%g s after the command's end" % SURVIVOR_GRACE
    for signo, seconds in ((signal.SIGTERM, SURVIVOR_TERM), (signal.SIGKILL, SURVIVOR_KILL)):
        if not left:
            return True
        sys.stderr.write("%s: still running %s, sent %s: %s\n"
                         % (ME, when, signal.Signals(signo).name, named(left)))
        signal_all(signo)
        left = wait_for_none(seconds)
        when = "%g s after SIGTERM" % SURVIVOR_TERM
    if left:
        sys.stderr.write("%s: still running %g s after SIGKILL, its end not accounted: %s\n"
                         % (ME, SURVIVOR_KILL, named(left)))
        return False
    return True


def named(processes):
    return ", ".join("%d (%s)" % item for item in sorted(processes.items()))


def signal_all(signo):
    """Signals every other process of the namespace: as its first process,
    -1 reaches them all and nothing outside it."""
    try:
        os.kill(-1, signo)
    except ProcessLookupError:
        pass


def forward(pid, signo):
    try:
        os.kill(pid, signo)
    except ProcessLookupError:
        pass


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        sys.stderr.write(__doc__.splitlines()[0] + "\n")
        return 2
    if os.getpid() != 1:
        # Ending the survivors signals every process this one may signal:
        # only inside a PID namespace of its own is that the test's alone.
        refuse("not the first process of a PID namespace")
    libc = ctypes.CDLL(None, use_errno=True)
    # The file goes as soon as the kernel has it open: the test sees
    # nothing of it, and the records are read through this descriptor.
    fd, path = tempfile.mkstemp(prefix=".process-ends.")
    if libc.acct(path.encode()) != 0:
        os.unlink(path)
        refuse("no process accounting (%s)" % os.strerror(ctypes.get_errno()))
    os.unlink(path)

    try:
        child = os.fork()
    except OSError as error:
        libc.acct(None)
        refuse("cannot start the command (%s)" % error)
    if child == 0:
        os.close(fd)
        try:
            os.execvp(argv[2], argv[2:])
        except OSError as error:
            sys.stderr.write("%s: %s: %s\n" % (ME, argv[2], error))
        os._exit(127)

    # Signals to this process go on to the command.
    for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signo, lambda s, _f: forward(child, s))
    status = None
    while status is None:
        try:
            pid, wait_status = os.wait()
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if pid == child:
            status = wait_status
    # From now on a signal to this process ends the survivors at once.
    for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signo, lambda _s, _f: signal_all(signal.SIGKILL))
    all_ended = end_survivors()
    libc.acct(None)

    data = b""
    while True:
        block = os.pread(fd, 1 << 20, len(data))
        if not block:
            break
        data += block
    found, pids = crashes(data)
    for pid, name, signo in found:
        sys.stderr.write("%s: process %d (%s) ended by signal %d (%s)\n"
                         % (ME, pid, name, signo, signal.Signals(signo).name))
    if child not in pids:
        sys.stderr.write("%s: process accounting recorded no end of the command\n" % ME)
        found.append(None)
    if not all_ended:
        found.append(None)
    code = os.waitstatus_to_exitcode(status) if status is not None else 1
    if code < 0:
        code = 128 - code
    return code if code != 0 or not found else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

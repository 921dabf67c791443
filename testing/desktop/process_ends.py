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
to it. Exit status: the command's, 1 after a crash when the command passed,
125 when accounting cannot be had (it needs root), so that no run passes
unchecked.
"""

import ctypes
import os
import signal
import struct
import sys
import tempfile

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


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        sys.stderr.write(__doc__.splitlines()[0] + "\n")
        return 2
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
        signal.signal(signo, lambda s, _f: os.kill(child, s))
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
    code = os.waitstatus_to_exitcode(status) if status is not None else 1
    if code < 0:
        code = 128 - code
    return code if code != 0 or not found else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

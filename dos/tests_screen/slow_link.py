#!/usr/bin/env python3
"""A slow network link between a program and the terminal it runs in, as an
ssh connection over a slow line is: the program writes into a pseudo-
terminal of its own, as fast as it likes; what it wrote reaches this
terminal at no more than RATE bytes a second, queued meanwhile. Keys go the
other way at once.

usage: slow_link.py RATE RECORD COMMAND [ARG...]

RECORD gets a line for every write the program made: the seconds since the
start and the bytes, hex-encoded, so that a test can tell how much was
written when. The exit code is the program's; the link drains first."""
import fcntl
import os
import select
import signal
import sys
import termios
import time
import tty


def main():
    rate = float(sys.argv[1])
    record = open(sys.argv[2], "w")
    command = sys.argv[3:]
    size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, size)
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.close(slave)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(slave)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    start = time.monotonic()
    queue = b""
    sent_until = start  # when the link is free again
    code = None
    try:
        while True:
            now = time.monotonic()
            # The link sends whole bytes at its rate.
            if queue and now >= sent_until:
                n = max(1, int(rate * 0.01))
                os.write(1, queue[:n])
                queue = queue[n:]
                sent_until = max(sent_until, now - 0.01) + n / rate
            readers = [0] if code is None else []
            if master is not None:
                readers.append(master)
            if not readers and not queue:
                break
            timeout = max(0.0, sent_until - time.monotonic()) if queue else 0.05
            r, _, _ = select.select(readers, [], [], timeout)
            if master in r:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    queue += data
                    record.write("%.4f %s\n" % (time.monotonic() - start, data.hex()))
                    record.flush()
                else:
                    os.close(master)
                    master = None
            if 0 in r:
                keys = os.read(0, 1024)
                if keys and master is not None:
                    os.write(master, keys)
            if code is None:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    code = os.waitstatus_to_exitcode(status)
            if master is None and code is None:
                _, status = os.waitpid(pid, 0)
                code = os.waitstatus_to_exitcode(status)
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, saved)
    if code is None:
        os.kill(pid, signal.SIGKILL)
        code = 1
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()

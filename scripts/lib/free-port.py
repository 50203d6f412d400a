#!/usr/bin/env python3
"""Prints a TCP port on 127.0.0.1 that nothing holds, for a test run's rendezvous server.

free-port.py [PREFERRED]: PREFERRED when it is free (an earlier run's port: the build need not
change), else a random free one. Ports come from below the system's ephemeral range, which
outgoing connections take their local ports from, so none of them takes ours during the run.
The well-known default 21116 is never chosen: a scripts/run.sh may start on it at any time.
"""
import random
import socket
import sys

DEFAULT = 21116
LOWEST = 20000


def free(port: int) -> bool:
    # As the test server binds: SO_REUSEADDR, so an earlier run's closing connections don't count.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def main() -> int:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral_low = int(f.read().split()[0])
    highest = max(LOWEST + 1000, ephemeral_low) - 1
    preferred = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 0
    if LOWEST <= preferred <= highest and preferred != DEFAULT and free(preferred):
        print(preferred)
        return 0
    candidates = [p for p in range(LOWEST, highest + 1) if p != DEFAULT]
    random.shuffle(candidates)
    for port in candidates[:200]:
        if free(port):
            print(port)
            return 0
    print("free-port.py: no free port found", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

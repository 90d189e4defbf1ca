#!/bin/sh
# Runs a test program in a network namespace of its own whose only device is loopback, so that
# nothing a test fetches can leave the machine. The namespace's loopback also carries
# 198.51.100.7 (a documentation range, public by every rule of ours), on which tests play a
# public web site. Where namespaces are not allowed the program runs as it is, and the tests
# that need the namespace skip and say so.
if command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && ip addr add 198.51.100.7/32 dev lo && exec "$@"' sh "$@"
fi
exec "$@"

#!/bin/sh
# Stands in for pkexec on a full disk: runs the helper (`limited-elevate.sh HELPER`, the request on
# standard input) where no file can grow past one 512-byte block, so writing the new hosts text fails
# part-way.
if [ "$#" -ne 1 ]; then
    echo "limited-elevate: expected the helper's path only, got: $*" >&2
    exit 2
fi
ulimit -f 1
HUSHGATE_SKIP_ROOT_CHECK=1 exec "$1"

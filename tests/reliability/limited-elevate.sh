#!/bin/sh
# Stands in for pkexec on a full disk: runs `/bin/sh -c COMMAND` where no file can grow past one
# 512-byte block, so a copy larger than that fails part-way.
if [ "$#" -ne 3 ] || [ "$1" != /bin/sh ] || [ "$2" != -c ]; then
    echo "limited-elevate: unexpected arguments: $*" >&2
    exit 2
fi
ulimit -f 1
exec "$@"

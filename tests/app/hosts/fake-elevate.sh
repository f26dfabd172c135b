#!/bin/sh
# Stands in for pkexec: called as `fake-elevate.sh /bin/sh -c COMMAND`.
# HUSHGATE_FAKE_MODE picks the behaviour; HUSHGATE_FAKE_LOG, when set, records each command.
if [ "$#" -ne 3 ] || [ "$1" != /bin/sh ] || [ "$2" != -c ]; then
    echo "fake-elevate: unexpected arguments: $*" >&2
    exit 2
fi
[ -n "$HUSHGATE_FAKE_LOG" ] && printf '%s\n' "$3" >>"$HUSHGATE_FAKE_LOG"
case "${HUSHGATE_FAKE_MODE:-run}" in
    run) exec "$@" ;;
    fail) printf 'copy refused\nsecond line' >&2; exit 1 ;;
    silent) exit 1 ;;
    dismissed) exit 126 ;;
    unauthorized) exit 127 ;;
    invalid-utf8) printf 'bad \377\376 bytes' >&2; exit 1 ;;
    minus128) printf 'execution error: -128\n' >&2; exit 1 ;;
    user-canceled) printf 'User canceled.\n' >&2; exit 1 ;;
    *) echo "fake-elevate: unknown mode" >&2; exit 2 ;;
esac

#!/bin/bash
# A throw-away Debian machine booted by the host's own systemd as PID 1 of fresh mount, PID, UTS, IPC,
# network and cgroup namespaces. Its root is an overlay: the host's / read-only below, and an upper layer
# in a folder the caller gives (on a tmpfs of the caller's own mount namespace), so two boots in a row see
# the same machine while the host's files are never written.
#
#   container.sh boot NAME UPPER_PARENT [LIMIT_S]   boots, waits for the end of start-up, prints the time
#   container.sh in NAME CMD...                      runs CMD inside (root, empty environment)
#   container.sh stop NAME                           ends PID 1 by its PID, with everything in it
#
# Safety: systemd never starts unless the root it gets is the overlay (its tmpfiles step would empty the
# host's /tmp otherwise); the network namespace is new and empty, so nothing inside reaches any network.
set -euo pipefail
SELF=$(readlink -f "$0")
base() { echo "/run/hushgate-system/$1"; }
CGR=/sys/fs/cgroup/unified
[ "$(stat -fc %T $CGR 2>/dev/null)" = cgroup2fs ] || CGR=/sys/fs/cgroup
# Units that do not fit a container, or that would take port 53 (the benchmark resolvers on this kind
# of machine), or reach for a network there is none of.
MASK="getty.target console-getty.service sys-fs-fuse-connections.mount systemd-journald-audit.socket
 systemd-binfmt.service proc-sys-fs-binfmt_misc.automount systemd-pstore.service e2scrub_reap.service
 postgresql.service apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer
 fstrim.timer man-db.timer unbound.service unbound-resolvconf.service dnsmasq.service
 systemd-timesyncd.service systemd-networkd-wait-online.service"
DROP=-sys_module,-sys_time,-sys_rawio,-sys_pacct,-syslog,-wake_alarm,-block_suspend,-mac_admin,-mac_override

inside() {
    local b; b=$(base "$1"); shift
    nsenter -t "$(cat "$b/pid1")" -m -u -i -n -p -C -r -w \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 "$@"
}

case "${1:-}" in
boot)
    name=$2 upper=$3 limit=${4:-900}
    b=$(base "$name")
    [ ! -e "$b/pid1" ] || { echo "container $name is running" >&2; exit 1; }
    mkdir -p "$b/root" "$upper/upper" "$upper/work"
    cg=$CGR/$name
    [ -d "$cg" ] || mkdir "$cg"
    t0=$(date +%s.%N)
    setsid timeout -s KILL "$limit" unshare -m -u -i -n -p -f --kill-child=SIGKILL --propagation private \
        "$SELF" stage1 "$name" "$upper" </dev/null >"$b/console.log" 2>&1 &
    echo $! >"$b/timeout.pid"
    pid1=""
    for _ in $(seq 200); do  # host PIDs: timeout, then unshare, then PID 1 of the namespace
        u=$(awk '{print $1}' /proc/$!/task/$!/children 2>/dev/null || true)
        p=$([ -z "$u" ] || awk '{print $1}' "/proc/$u/task/$u/children" 2>/dev/null || true)
        if [ -n "$p" ] && [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ]; then
            pid1=$p; break
        fi
        sleep 0.05
    done
    [ -n "$pid1" ] || { echo "systemd did not start; console:" >&2; cat "$b/console.log" >&2; exit 1; }
    echo "$u" >"$b/unshare.pid"; echo "$pid1" >"$b/pid1"
    state=""
    for _ in $(seq 1200); do
        state=$(inside "$name" systemctl is-system-running 2>/dev/null || true)
        case "$state" in running|degraded) break ;; esac
        sleep 0.05
    done
    echo "state=$state boot_seconds=$(awk "BEGIN{printf \"%.2f\", $(date +%s.%N)-$t0}")"
    ;;
stage1)  # PID 1 of the new PID namespace, still on the host's tree: into our cgroup, then a cgroup namespace
    echo 0 >"$CGR/$2/cgroup.procs"
    exec unshare -C "$SELF" stage2 "$2" "$3"
    ;;
stage2)  # the throw-away root, then systemd in it
    name=$2 upper=$3
    R=$(base "$name")/root
    mount -t overlay "hushgate-$name" -o "lowerdir=/,upperdir=$upper/upper,workdir=$upper/work" "$R"
    [ "$(findmnt -no FSTYPE --mountpoint "$R")" = overlay ] || exit 1
    mount -t proc -o nosuid,nodev,noexec proc "$R/proc"
    for p in sys sysrq-trigger irq bus fs; do  # the kernel's global knobs read-only
        [ -e "$R/proc/$p" ] && mount --bind "$R/proc/$p" "$R/proc/$p" && mount -o remount,bind,ro "$R/proc/$p"
    done
    mount --bind "$R/proc/sys/net" "$R/proc/sys/net"; mount -o remount,bind,rw "$R/proc/sys/net"
    mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$R/sys"
    mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$R/sys/fs/cgroup"
    mount -t tmpfs -o mode=755,nosuid,size=8m "hushgate-$name-dev" "$R/dev"
    for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        IFS=: read -r f a c <<<"$n"; mknod -m 666 "$R/dev/$f" c "$a" "$c"
    done
    mkdir "$R/dev/pts" "$R/dev/shm" "$R/dev/mqueue"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$R/dev/pts"
    ln -s pts/ptmx "$R/dev/ptmx"; ln -s /proc/self/fd "$R/dev/fd"
    for i in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${i%%:*}" "$R/dev/${i#*:}"; done
    touch "$R/dev/console"; mount --bind "$R/dev/null" "$R/dev/console"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$R/dev/shm"
    mount -t tmpfs -o mode=755,nosuid,nodev,size=256m run "$R/run"
    mount -t tmpfs -o mode=1777,nosuid,nodev,size=1g tmp "$R/tmp"
    mkdir -p "$R/run/systemd/system" "$R/run/systemd/journald.conf.d"
    for u in $MASK; do ln -s /dev/null "$R/run/systemd/system/$u"; done
    printf '[Journal]\nStorage=volatile\n' >"$R/run/systemd/journald.conf.d/volatile.conf"
    cd "$R"; pivot_root . .; umount -l .; cd /
    exec env -i container=hushgate-system TERM=dumb setpriv --bounding-set=$DROP --inh-caps=-all \
        /lib/systemd/systemd --unit=multi-user.target --show-status=no
    ;;
in)
    name=$2; shift 2
    inside "$name" "$@"
    ;;
stop)  # SIGKILL to PID 1 of the namespace takes every process in it down
    b=$(base "$2")
    for f in pid1 unshare.pid timeout.pid; do
        [ -s "$b/$f" ] && kill -KILL "$(cat "$b/$f")" 2>/dev/null || true
    done
    # A process the kernel is still tearing down keeps its cgroup busy for a moment, longer on a loaded
    # machine; cgroup.kill reaches whatever is left in our own cgroup, then the tree goes leaves first.
    cg=$CGR/$2
    for _ in $(seq 600); do
        [ -d "$cg" ] || break
        [ -w "$cg/cgroup.kill" ] && echo 1 >"$cg/cgroup.kill" 2>/dev/null || true
        find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
        sleep 0.05
    done
    rm -f "$b/pid1" "$b/unshare.pid" "$b/timeout.pid"
    [ ! -d "$cg" ] || { echo "container $2: $cg still present: $(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null | tr '\n' ' ')" >&2; exit 1; }
    ;;
*)
    echo "usage: $0 boot NAME UPPER_PARENT [LIMIT_S] | in NAME CMD... | stop NAME" >&2
    exit 2
    ;;
esac

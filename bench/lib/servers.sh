# Shared by bench/compare and bench/reload: starting the servers under test on loopback, driving
# dnsperf, reading /proc. Every process started here is recorded in `started` and stopped by PID.
# Expects: root, bin, data, run (folders), fake_port, server_cpu, client_cpu, duration.

started=()
clock_ticks=$(getconf CLK_TCK)

log() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

stop_pid() {
    local pid=$1
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

stop_started() {
    local pid
    for pid in "${started[@]}"; do
        stop_pid "$pid"
    done
    started=()
}

load_average() { cut -d' ' -f1 /proc/loadavg; }

# utime + stime of a process (all its threads), in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# CPU time of all threads so far, in ms with a fraction (scheduler nanoseconds, finer than ticks).
cpu_ms() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.1f", ns / 1e6 }'; }

rss_mib() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

start_fake_upstream() {
    taskset -c "$client_cpu" "$bin/bench/hushgate-fake-upstream" --listen "127.0.0.1:$fake_port" \
        --lifetime 3600 >"$run/fake-upstream.log" 2>&1 &
    started+=($!)
    fake_pid=$!
    for _ in $(seq 50); do
        grep -q ready "$run/fake-upstream.log" && return 0
        sleep 0.1
    done
    die "the fake upstream did not start (see $run/fake-upstream.log)"
}

# The command line of each server under test, pinned to the server's core. $1 server, $2 port,
# $3 list tag (1m, 100k).
server_command() {
    local server=$1 port=$2 tag=$3
    case $server in
    hushgate)
        cp "$data/blocklist-$tag.txt" "$run/hushgate-$tag.txt"
        echo taskset -c "$server_cpu" "$bin/proxy/hushgate-proxy" --listen "127.0.0.1:$port" \
            --upstream "127.0.0.1:$fake_port" --blocklist "$run/hushgate-$tag.txt" \
            --notify-socket "$run/notify-$tag.sock" --threads "$proxy_threads" \
            --no-system-lists --status-file "$run/status-$tag.json"
        ;;
    dnsmasq)
        # Cache off, no system files, forwarding limit raised so that dnsperf's outstanding queries
        # are not refused by a default meant for home routers.
        echo taskset -c "$server_cpu" dnsmasq --keep-in-foreground --conf-file="$data/dnsmasq-$tag.conf" \
            --no-resolv --no-hosts --no-poll --bind-interfaces --listen-address=127.0.0.1 \
            --port="$port" --server="127.0.0.1#$fake_port" --cache-size=0 --no-negcache \
            --dns-forward-max=4096 --user=root --pid-file= --log-facility=-
        ;;
    unbound)
        cat >"$run/unbound-$tag.conf" <<EOF
server:
    verbosity: 0
    num-threads: 1
    interface: 127.0.0.1
    port: $port
    do-ip6: no
    do-daemonize: no
    username: ""
    chroot: ""
    directory: "$run"
    pidfile: ""
    use-syslog: no
    logfile: ""
    access-control: 127.0.0.0/8 allow
    do-not-query-localhost: no
    module-config: "iterator"
    # caches as small as unbound allows, and nothing kept: forwarding is compared, not caching
    msg-cache-size: 1k
    rrset-cache-size: 1k
    key-cache-size: 1k
    neg-cache-size: 1k
    cache-max-ttl: 0
    cache-max-negative-ttl: 0
    prefetch: no
    num-queries-per-thread: 4096
    outgoing-range: 8192
    include: "$data/unbound-$tag.conf"
forward-zone:
    name: "."
    forward-addr: 127.0.0.1@$fake_port
EOF
        echo taskset -c "$server_cpu" unbound -d -c "$run/unbound-$tag.conf"
        ;;
    *) die "unknown server $server" ;;
    esac
}

# Starts a server and times it to its first correct answer for a blocked name. Sets start_ms and
# server_pid.
start_server() {
    local server=$1 port=$2 tag=$3 name=$4 out
    # shellcheck disable=SC2046 # the command is a plain word list
    out=$("$bin/bench/hushgate-bench-probe" start --port "$port" --name "$name" --expect 0.0.0.0 \
        --log "$run/$server-$tag.log" --timeout-ms 120000 -- $(server_command "$server" "$port" "$tag")) || {
        log "$server did not answer (see $run/$server-$tag.log): $out"
        return 1
    }
    server_pid=${out#pid=}
    server_pid=${server_pid%% *}
    start_ms=${out##*ms=}
    started+=("$server_pid")
}

# dig check of one answer; prints nothing on success, the difference otherwise.
check_answer() {
    local port=$1 name=$2 type=$3 expect=$4 got
    got=$(dig +short +time=2 +tries=1 -p "$port" @127.0.0.1 "$name" "$type" | tail -n1)
    [ "$got" = "$expect" ] || echo "$name $type: expected $expect, got '${got:-nothing}'"
}

check_server() {
    local port=$1 problems=""
    local blocked sub forwarded
    blocked=$(awk '$1 == "blocked" { print $2; exit }' "$data/samples.txt")
    sub=$(awk '$1 == "blocked-sub" { print $2; exit }' "$data/samples.txt")
    forwarded=$(awk '$1 == "forwarded" { print $2; exit }' "$data/samples.txt")
    problems+=$(check_answer "$port" "$blocked" A 0.0.0.0)
    problems+=$(check_answer "$port" "$blocked" AAAA ::)
    problems+=$(check_answer "$port" "$sub" A 0.0.0.0)
    problems+=$(check_answer "$port" "$forwarded" A 192.0.2.1)
    problems+=$(check_answer "$port" "$forwarded" AAAA 2001:db8::1)
    [ -z "$problems" ] && echo ok || echo "$problems"
}

# socket(2) calls a process makes while dnsperf runs: how many upstream sockets a forwarded query
# costs. Needs perf with tracepoints; prints nothing without.
count_sockets_start() {
    rm -f "$run/sockets.txt"
    command -v perf >/dev/null || return 0
    perf stat -x, -e syscalls:sys_enter_socket -p "$1" -o "$run/sockets.txt" -- sleep "$duration" \
        >/dev/null 2>&1 &
    socket_counter=$!
}
# Sets `sockets` (empty when not counted). Not in a subshell: it waits for its own child.
count_sockets_stop() {
    sockets=""
    [ -n "${socket_counter:-}" ] || return 0
    wait "$socket_counter" 2>/dev/null || true
    socket_counter=""
    sockets=$(awk -F, '/sys_enter_socket/ && $1 ~ /^[0-9]+$/ { print $1 }' "$run/sockets.txt" 2>/dev/null)
}

# One dnsperf run as fast as the server answers. Prints "qps completed lost cpu_us_per_query".
# $1 port, $2 query file, $3 pid to charge CPU to (or 0).
dnsperf_max() {
    local port=$1 queries=$2 pid=$3 before=0 after=0 out
    [ "$pid" != 0 ] && before=$(cpu_ticks "$pid")
    out=$(taskset -c "$client_cpu" dnsperf -s 127.0.0.1 -p "$port" -d "$queries" -l "$duration" \
        -c 1 -T 1 -q 100 -t 2 2>&1) || true
    [ "$pid" != 0 ] && after=$(cpu_ticks "$pid")
    echo "$out" >>"$run/dnsperf.log"
    echo "$out" | awk -v ticks=$((after - before)) -v hz="$clock_ticks" '
        /Queries completed:/ { completed = $3 }
        /Queries lost:/ { lost = $3 }
        /Queries per second:/ { qps = $4 }
        END {
            if (qps == "") { print "- - - -"; exit }
            cpu = completed > 0 ? ticks / hz * 1e6 / completed : 0
            printf "%.0f %d %d %.2f\n", qps, completed, lost, cpu
        }'
}

# dnsperf at a fixed rate, every answer's latency. Prints "p50_us p99_us lost".
dnsperf_latency() {
    local port=$1 queries=$2 rate=$3 out="$run/latency.out"
    taskset -c "$client_cpu" dnsperf -s 127.0.0.1 -p "$port" -d "$queries" -l "$duration" -Q "$rate" \
        -c 1 -T 1 -q 1000 -t 2 -v >"$out" 2>&1 || true
    local lost
    lost=$(awk '/Queries lost:/ { print $3 }' "$out")
    awk '/^> [A-Z]/ && $NF ~ /^[0-9.]+$/ { printf "%d\n", $NF * 1e6 }' "$out" | sort -n |
        awk -v lost="${lost:--}" '
        { v[NR] = $1 }
        END {
            if (NR == 0) { print "- -", lost; exit }
            p50 = int(NR * 0.50 + 0.999999); p99 = int(NR * 0.99 + 0.999999)
            printf "%.0f %.0f %s\n", v[p50], v[p99], lost
        }'
}

median() { tr ' ' '\n' | { grep -v '^-*$' || true; } | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

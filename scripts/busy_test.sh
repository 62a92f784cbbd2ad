#!/usr/bin/env bash
# Runs the test command beside the load of a busy machine: thousands of
# outgoing loopback connections a second, each held a while (they take
# local ports from the kernel's ephemeral range, as a build farm's clients
# and browsers do), and another program making "kiv-*" folders and files in
# /tmp. The tests must pass beside it as they do on an idle machine.
#
#   scripts/busy_test.sh [-j JOBS] [-R REGEX] [-- COMMAND...]
#
# Without a command it runs the whole ctest of build/test (build it first),
# as scripts/test.sh does. The run and its load live in a network and mount
# namespace of their own (root is needed), with a private /tmp: the load
# takes the ports and fills the /tmp that the tests see, and no other
# program of the machine meets it. BUSY_RATE (connections a second, default
# 3000) and BUSY_HOLD (seconds each stays open, default 2) set the load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${KIV_BUSY_INSIDE:-}" != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "busy_test.sh: needs root for a network and mount namespace of its own" >&2
    exit 2
  fi
  exec env KIV_BUSY_INSIDE=1 unshare --net --mount --propagation private --fork -- bash "$0" "$@"
fi

jobs=4
regex=""
command=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    -R) regex=$2; shift 2 ;;
    --) shift; command=("$@"); break ;;
    *) echo "busy_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
build="$root/build/test"
if [[ ${#command[@]} -eq 0 ]]; then
  command=(ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600)
  [[ -n "$regex" ]] && command+=(-R "$regex")
fi

# The namespace's own loopback, and a /tmp of its own.
ulimit -n "$(ulimit -Hn)"
ip link set lo up
mount -t tmpfs -o mode=1777 busy_tmp /tmp

log_dir="$build/busy_test"
mkdir -p "$log_dir"
load_log="$log_dir/load.log"

# The connections: listeners that take and drop them, and a client that
# opens BUSY_RATE a second from ephemeral ports, each closed BUSY_HOLD
# seconds later (fewer when it falls behind, so that it never runs out of
# descriptors). Half of them bind their local address first, as programs
# that pick their source address do: those take their ports as a probe's
# bind to port 0 does. It reports what it reached every 10 s.
python3 - "${BUSY_RATE:-3000}" "${BUSY_HOLD:-2}" >"$load_log" 2>&1 <<'EOF' &
import collections, itertools, socket, sys, threading, time
rate, hold = float(sys.argv[1]), float(sys.argv[2])
# The listeners hang up at once: the client's end keeps its port until it closes.
def serve(listener):
    while True:
        listener.accept()[0].close()
ports = []
for _ in range(4):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    ports.append(listener.getsockname()[1])
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
held = collections.deque()
made = failed = 0
turn = itertools.count()
start = last = time.monotonic()
while True:
    now = time.monotonic()
    while made + failed < (now - start) * rate and len(held) < rate * hold * 1.2:
        n = next(turn)
        s = socket.socket()
        try:
            if n % 2:
                s.bind(("127.0.0.1", 0))
            s.connect(("127.0.0.1", ports[n % len(ports)]))
            held.append((now, s))
            made += 1
        except OSError:
            s.close()
            failed += 1
    while held and held[0][0] < now - hold:
        held.popleft()[1].close()
    if now - last >= 10:
        print(f"{now - start:.0f} s: {made} connections made ({made / (now - start):.0f} a second), "
              f"{failed} failed, {len(held)} open", flush=True)
        last = now
    time.sleep(0.001)
EOF
load_pid=$!

# Another program of the machine writing in /tmp: folders and files named
# like a program's temporaries, made and removed all the time.
(
  n=0
  while true; do
    n=$((n + 1))
    mkdir -p "/tmp/kiv-busy-$n"
    head -c 65536 /dev/urandom >"/tmp/kiv-busy-$n/data"
    : >"/tmp/kiv_busy_file_$n"
    rm -rf "/tmp/kiv-busy-$((n - 20))" "/tmp/kiv_busy_file_$((n - 20))"
    sleep 0.05
  done
) &
tmp_pid=$!

sleep 2  # the load under way before the first test
status=0
(cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "${command[@]}") | tee "$log_dir/tests.log" || status=$?

kill "$tmp_pid" "$load_pid" 2>/dev/null || true
wait "$tmp_pid" "$load_pid" 2>/dev/null || true
echo "The load beside it (last report of $load_log):"
tail -n 1 "$load_log"
exit "$status"

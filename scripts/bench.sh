#!/usr/bin/env bash
# Builds an optimised Linux tree with the benchmarks and measures the agent:
#   1. Google Benchmark (vorla_bench);
#   2. time from exec to the first 200 on /v1/gui-health (median, p90);
#   3. idle resident memory (VmRSS ~2 s after ready);
#   4. /v1/gui-health requests per second over keep-alive, next to a minimal Node
#      server answering the same JSON, with the same client, one after the other.
# The agent binary only listens on 127.0.0.1:47960: the probe waits while another
# program holds it. The throughput runs use the agent's server on a free port.
#
# Environment: RUNS (starts, default 20), SETTLE_MS (default 2000), WRK_CONNECTIONS
# (default 16), WRK_SECONDS (default 5), ROUNDS (throughput rounds, default 3),
# JOBS (build jobs, default 2), SKIP_GBENCH=1 to leave out vorla_bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

runs=${RUNS:-20}
settle=${SETTLE_MS:-2000}
conns=${WRK_CONNECTIONS:-16}
secs=${WRK_SECONDS:-5}
rounds=${ROUNDS:-3}
jobs=${JOBS:-2}
build=build/release-bench

# Bench-only tools (the load generator): not part of the project's dependencies.
if ! command -v wrk >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null; }
  else
    echo "wrk is missing: apt-get install wrk" >&2
    exit 1
  fi
fi
command -v node >/dev/null || { echo "node is missing (scripts/install-deps.sh)" >&2; exit 1; }

echo "== Build ($build) =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLA_BENCH=ON -DVORLA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

agent=$build/vorla_plenmark
summary=$(mktemp)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
  rm -f "$summary"
}
trap cleanup EXIT

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$summary"

if [ -z "${SKIP_GBENCH:-}" ] && [ -x "$build/bench/vorla_bench" ]; then
  echo "== Google Benchmark =="
  "$build/bench/vorla_bench" --benchmark_min_time=0.2 | tee "$work/gbench.txt"
fi

echo "== Start-up: exec to first 200 on /v1/gui-health ($runs runs) =="
"$build/bench/vorla_agent_probe" startup "$agent" "$runs" | tee "$work/startup.txt"
tail -n 1 "$work/startup.txt" >>"$summary"

echo "== Idle resident memory =="
"$build/bench/vorla_agent_probe" rss "$agent" "$settle" | tee "$work/rss.txt"
tail -n 1 "$work/rss.txt" >>"$summary"

# Starts a server in the background that writes its port to $work/NAME.port.
start_server() { # name command...
  local name=$1
  shift
  rm -f "$work/$name.port"
  "$@" >/dev/null 2>&1 &
  pids+=($!)
}
port_of() { # name
  for _ in $(seq 1 200); do
    [ -s "$work/$1.port" ] && { cat "$work/$1.port"; return 0; }
    sleep 0.05
  done
  echo "$1 did not start" >&2
  return 1
}
stop_last_server() {
  local p=${pids[-1]}
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  unset 'pids[-1]'
}
requests_per_second() { # port
  wrk -t1 -c"$conns" -d"${secs}s" --latency "http://127.0.0.1:$1/v1/gui-health" >"$work/wrk.txt"
  grep -E 'Non-2xx|Socket errors' "$work/wrk.txt" >&2 || true
  awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt"
}

echo "== Throughput: /v1/gui-health over keep-alive (wrk -t1 -c$conns -d${secs}s, $rounds rounds) =="
agent_rps=()
node_rps=()
for round in $(seq 1 "$rounds"); do
  mkdir -p "$work/appdata"
  start_server agent "$build/bench/vorla_bench_serve" "$work/appdata" "$work/agent.port"
  port=$(port_of agent)
  a=$(requests_per_second "$port")
  stop_last_server
  rm -rf "$work/appdata"
  start_server node node bench/tools/node_health_server.js "$work/node.port"
  port=$(port_of node)
  n=$(requests_per_second "$port")
  stop_last_server
  agent_rps+=("$a")
  node_rps+=("$n")
  printf 'round %d: agent %s req/s, node %s req/s\n' "$round" "$a" "$n"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ma=$(median "${agent_rps[@]}")
mn=$(median "${node_rps[@]}")
ratio=$(awk -v a="$ma" -v n="$mn" 'BEGIN {printf "%.2f", a / n}')
echo "gui-health keep-alive throughput (median of $rounds): agent $ma req/s, node $mn req/s, agent/node = $ratio" |
  tee -a "$summary"

echo
echo "== Summary =="
cat "$summary"
echo "goals: start-up median < 50 ms; idle VmRSS < 8 MB"

# Sourced by the headless measuring scripts, from the repository root: builds quarlen and
# trigger_latency (Release, in BUILD or build-bench) and gives them a work folder, background
# runs that end with the script, and the window under a display of its own.
build=${BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARLEN_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target quarlen trigger_latency >/dev/null
quarlen=$build/src/app/quarlen
latency=$build/bench/headless/trigger_latency
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

headless() { # stderr file, arguments...
    local err=$1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$quarlen" --headless "$@" 2>"$err" &
    pids+=($!)
}
portOf() { # the port a --server 0 run tells on standard error
    for _ in $(seq 100); do
        grep -o 'ポート[0-9]*' "$1" | grep -o '[0-9]*' && return 0
        sleep 0.1
    done
    return 1
}

# Starts Xvfb and the window in it with the project, listening on a free port; sets port and
# window (its pid) and returns once the window is shown.
startWindow() { # project
    exec 3< <(Xvfb -displayfd 1 -screen 0 1400x800x24 2>/dev/null)
    pids+=($!)
    read -r display <&3
    export DISPLAY=:$display
    unset QT_QPA_PLATFORM
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    "$quarlen" --project "$1" --server "$port" >/dev/null 2>&1 &
    window=$!
    pids+=($window)
    for _ in $(seq 50); do xdotool search --name '^Quarlen$' >/dev/null 2>&1 && break; sleep 0.2; done
}

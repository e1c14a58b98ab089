# Sourced: starts Xvfb on a display it picks itself; sets DISPLAY and xvfb (its pid).
displayFile=$(mktemp)
Xvfb -displayfd 5 -screen 0 1400x800x24 5>"$displayFile" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$displayFile" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$displayFile")
rm -f "$displayFile"

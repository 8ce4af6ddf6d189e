# What the Wine scripts that put ser2net before tolvex-emulator share,
# sourced by them: a work folder removed at the end, the emulator on COM1,
# free loopback ports, and ser2net started from "$work/ser2net.yaml". Every
# process started here is stopped by its pid when the script ends, as is the
# URL file a script names in url_file.
#   world_begin NAME                 sets work (a new folder)
#   start_emulator EMULATOR INDEX    the emulator at that settings index;
#                                    sets pty, or fails the script
#   free_port                        prints a port nothing listens on
#   start_ser2net PORT               starts ser2net, waits until PORT listens
emu_pid= s2n_pid= url_file= work=
world_end() {
  # Each step on its own: a killed process's status must not stop the rest.
  local pid
  for pid in $s2n_pid $emu_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$url_file" ]; then rm -f "$url_file"; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
world_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tolvex-wine-$1.XXXXXX")
  trap world_end EXIT
  mkdir -p "$work/ports"
}
start_emulator() {
  "$1" --com 1 --ports-dir "$work/ports" --settings-index "$2" --trace "$work/trace" \
    </dev/null >"$work/emulator.log" 2>&1 &
  emu_pid=$!
  for _ in $(seq 100); do [ -L "$work/ports/COM1" ] && break; sleep 0.05; done
  pty=$(readlink "$work/ports/COM1") || { echo "FAILED: the emulator linked no COM1" >&2; exit 1; }
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
start_ser2net() {
  "$ser2net" -n -d -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" </dev/null >"$work/ser2net.log" 2>&1 &
  s2n_pid=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && break; sleep 0.05; done
}

#!/usr/bin/env bash
# Installs the build into a temporary prefix and opens lesson links the way a browser does, with xdg-open and
# nothing but the installed files on XDG_DATA_DIRS and PATH: the first link starts the installed client and signs
# in with the link's code; links of the other two schemes and other lessons, opened with xdg-open and with GLib's
# gio, reach the same running client.
set -euo pipefail
build=${VALDRIN_BUILD_DIR:?}
source_dir=${VALDRIN_SOURCE_DIR:?}
server_program=$build/server/lesson-server

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in xdg-open xdg-mime gio update-desktop-database desktop-file-validate Xvfb python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done

# Waits until the command succeeds, polling every 0.2 s; false after the given number of seconds.
wait_until() {
  local seconds=$1
  shift
  local tries=$((seconds * 5))
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# SIGTERM, then SIGKILL when the process has not ended within 5 s. Works for processes that are not our children.
stop_pid() {
  local pid=$1
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  wait_until 5 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

prefix=$(mktemp -d /tmp/valdrin-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
opener=""
server=""
client_log=$prefix/client.log
server_log=$prefix/server.log

# The clients started from this prefix: xdg-open starts them, so their ids are found by their executable.
installed_clients() {
  local process
  for process in /proc/[0-9]*; do
    [[ $process/exe -ef $prefix/usr/bin/valdrin ]] && echo "${process#/proc/}"
  done
  return 0
}

cleanup() {
  local status=$? pid
  for pid in $(installed_clients); do stop_pid "$pid"; done
  stop_pid "$opener"
  stop_pid "$server"
  if ((status != 0)); then
    echo "--- client output (last 60 lines)" >&2
    tail -n 60 "$client_log" >&2 2>/dev/null || true
  fi
  rm -rf "$prefix"
  valdrin_headless_teardown
}

# ---- install -----------------------------------------------------------------------------------------------------
cmake --install "$build" --prefix "$prefix/usr" >"$prefix/install.log" || {
  cat "$prefix/install.log" >&2
  fail "cmake --install failed"
}
share=$prefix/usr/share
for file in bin/valdrin bin/lesson-server lib/valdrin/libvaldrin-media.so share/applications/valdrin.desktop; do
  [[ -f $prefix/usr/$file ]] || fail "$file was not installed"
done
desktop-file-validate "$share/applications/valdrin.desktop" || fail "the installed desktop entry is not valid"
[[ "$(sed -n 's/^Icon=//p' "$share/applications/valdrin.desktop")" == valdrin ]] ||
  fail "the desktop entry does not name the installed icon"
# Each hicolor size folder holds the icon drawn at that size (a PNG's width and height follow its signature).
python3 - "$share/icons/hicolor" <<'PY' || fail "the application icons are not installed as expected"
import struct, sys
for side in (16, 22, 24, 32, 48, 64, 128, 256, 512):
    path = f"{sys.argv[1]}/{side}x{side}/apps/valdrin.png"
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        sys.exit(f"no icon {path}")
    if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (side, side):
        sys.exit(f"{path} is not a {side}x{side} PNG")
PY
[[ -f $share/applications/mimeinfo.cache ]] || fail "the install did not refresh the desktop database"

# ---- a desktop of our own that sees only the installed files -----------------------------------------------------
source "$source_dir/scripts/headless-env"
valdrin_headless_setup
trap cleanup EXIT
export XDG_DATA_DIRS=$share
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CONFIG_DIRS=$VALDRIN_RUNTIME/xdg
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_DIRS"
export PATH=$prefix/usr/bin:$PATH
# xdg-open's generic path: the handler comes from the desktop database, not from a desktop environment's tool.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION KDE_SESSION_VERSION \
  MATE_DESKTOP_SESSION_ID XDG_SESSION_DESKTOP WAYLAND_DISPLAY BROWSER VALDRIN_SETTINGS_FILE

for scheme in vldn tamsilo pernaxi; do
  handler=$(xdg-mime query default "x-scheme-handler/$scheme")
  [[ $handler == valdrin.desktop ]] || fail "the handler of $scheme: links is '$handler', not valdrin.desktop"
done

# ---- the reference server with two lessons -----------------------------------------------------------------------
"$server_program" serve --db "$prefix/lessons.db" --port 0 >"$server_log" 2>&1 &
server=$!
listening() { grep -qE '^listening 127\.0\.0\.1:[0-9]+$' "$server_log"; }
wait_until 20 listening || fail "the lesson server did not start: $(cat "$server_log")"
port=$(sed -nE 's/^listening 127\.0\.0\.1:([0-9]+)$/\1/p' "$server_log" | head -n 1)
export VALDRIN_API_BASE_URL=http://127.0.0.1:$port/
export VALDRIN_ENGINE=sim

# "<student code> <student uid>" of a new lesson that began a minute ago.
new_lesson() {
  "$server_program" create-lesson --db "$prefix/lessons.db" --start -60 |
    python3 -c 'import json, sys; d = json.load(sys.stdin); print(d["codes"]["student"], d["uids"]["student"])'
}
read -r first_code first_uid < <(new_lesson)
read -r second_code second_uid < <(new_lesson)
read -r third_code third_uid < <(new_lesson)
[[ -n $first_code && -n $second_code && -n $third_code ]] || fail "the lessons could not be created"

# The server knows a student only by the code the sign-in sent: the student's "enter" report proves it.
entered() {
  "$server_program" presence --db "$prefix/lessons.db" |
    grep -q "\"action\":\"enter\".*\"target_uid\":\"$1\",.*\"upload_uid\":\"$1\""
}

# ---- the first link starts the installed client -----------------------------------------------------------------
xdg-open "vldn://lesson?code=$first_code" >"$client_log" 2>&1 &
opener=$!
wait_until 60 entered "$first_uid" || fail "the first link's student did not sign in and enter the class"
clients=($(installed_clients))
((${#clients[@]} == 1)) || fail "expected one installed client, found ${#clients[@]}"
client=${clients[0]}

# ---- a second link, of another scheme, reaches the running client ------------------------------------------------
timeout 30 xdg-open "tamsilo://lesson?code=$second_code" >>"$client_log" 2>&1 || fail "the second xdg-open failed"
wait_until 60 entered "$second_uid" || fail "the second link's student did not sign in and enter the class"
clients=($(installed_clients))
[[ "${clients[*]}" == "$client" ]] || fail "the second link did not go to the running client (${clients[*]})"

# ---- GLib's opener, as GNOME-like desktops and browsers use it --------------------------------------------------
# Unlike xdg-open it hands the link over only where the entry's command line asks for it.
timeout 30 gio open "pernaxi://lesson?code=$third_code" >>"$client_log" 2>&1 || fail "gio open failed"
wait_until 60 entered "$third_uid" || fail "the third link's student did not sign in and enter the class"
clients=($(installed_clients))
[[ "${clients[*]}" == "$client" ]] || fail "the third link did not go to the running client (${clients[*]})"
echo "PASS: every link reached the installed client $client"

# The SQLite amalgamation for the Windows cross build, from Debian's
# SQLiteCpp source package (which carries sqlite3/sqlite3.c and sqlite3.h).
# Debian has no MinGW build of SQLite; the Linux build uses libsqlite3-dev.
# Usage: fetch_sqlite_amalgamation DEST   (DEST gets sqlite3.c and sqlite3.h)
fetch_sqlite_amalgamation() {
  local dest="$1"
  [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Source entries made from the machine's own list, so that no host is
  # named here.
  local src=/etc/apt/sources.list.d/tolvex-src.sources
  if [ ! -f "$src" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$src" >/dev/null
    $sudo apt-get update -qq
  fi
  local tmp
  tmp="$(mktemp -d)"
  # apt warns that a root download is unsandboxed: harmless here.
  (cd "$tmp" && apt-get source --download-only -qq sqlitecpp 2>/dev/null) ||
    (cd "$tmp" && $sudo apt-get update -qq && apt-get source --download-only -qq sqlitecpp)
  local orig
  orig="$(ls "$tmp"/sqlitecpp_*.orig.tar.* | head -1)"
  mkdir -p "$dest"
  tar -xf "$orig" -C "$tmp" --wildcards '*/sqlite3/sqlite3.c' '*/sqlite3/sqlite3.h'
  cp "$tmp"/*/sqlite3/sqlite3.c "$tmp"/*/sqlite3/sqlite3.h "$dest"/
  rm -rf "$tmp"
}

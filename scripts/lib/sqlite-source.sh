# The SQLite amalgamation for the Windows cross build, from Debian's
# SQLiteCpp source package (which carries sqlite3/sqlite3.c and sqlite3.h).
# Debian has no MinGW build of SQLite; the Linux build uses libsqlite3-dev.
# Usage: fetch_sqlite_amalgamation DEST   (DEST gets sqlite3.c and sqlite3.h)
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
fetch_sqlite_amalgamation() {
  local dest="$1"
  [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] && return 0
  local tmp
  tmp="$(mktemp -d)"
  debian_source_download sqlitecpp "$tmp"
  local orig
  orig="$(ls "$tmp"/sqlitecpp_*.orig.tar.* | head -1)"
  mkdir -p "$dest"
  tar -xf "$orig" -C "$tmp" --wildcards '*/sqlite3/sqlite3.c' '*/sqlite3/sqlite3.h'
  cp "$tmp"/*/sqlite3/sqlite3.c "$tmp"/*/sqlite3/sqlite3.h "$dest"/
  rm -rf "$tmp"
}

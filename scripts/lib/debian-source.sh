# Debian source packages for the Windows cross build: Debian has no MinGW
# builds of SQLite, libsodium or libpq, so their sources are fetched and
# compiled with the cross compilers.
#   debian_source_entries          source entries made once from the
#                                  machine's own list, so that no host is
#                                  named here
#   debian_source_download PKG DIR the package's source files into DIR
as_root() { if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi; }
debian_source_entries() {
  local src=/etc/apt/sources.list.d/tolvex-src.sources
  [ -f "$src" ] && return 0
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$src" >/dev/null
  as_root apt-get update -qq
}
debian_source_download() {
  local pkg="$1" dir="$2"
  debian_source_entries
  # apt warns that a root download is unsandboxed: harmless here.
  (cd "$dir" && apt-get source --download-only -qq "$pkg" 2>/dev/null) ||
    (cd "$dir" && as_root apt-get update -qq && apt-get source --download-only -qq "$pkg")
}

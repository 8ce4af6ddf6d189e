# libsodium's sources for the Windows cross build, from Debian's libsodium
# source package (Debian has no MinGW build of it; the Linux build uses
# libsodium-dev). cmake/sodium.cmake compiles its C files directly, which
# costs far less than its own configure. The unpacked tree is kept once per
# machine outside the checkout (CI starts from a fresh clone on the same
# machine), and linked into the checkout's build-windows-sources.
# Usage: fetch_sodium_source DEST   (DEST becomes a link to the tree)
fetch_sodium_source() {
  local dest="$1"
  local cache="${TOLVEX_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvex-sources}"
  local tree="$cache/libsodium"
  if [ ! -f "$tree/src/libsodium/include/sodium.h" ]; then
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
    (cd "$tmp" && apt-get source --download-only -qq libsodium 2>/dev/null) ||
      (cd "$tmp" && $sudo apt-get update -qq && apt-get source --download-only -qq libsodium)
    local orig
    orig="$(ls "$tmp"/libsodium_*.orig.tar.* | head -1)"
    tar -xf "$orig" -C "$tmp"
    mkdir -p "$cache"
    rm -rf "$tree"
    mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)" "$tree"
    rm -rf "$tmp"
  fi
  mkdir -p "$(dirname "$dest")"
  ln -sfn "$tree" "$dest"
}

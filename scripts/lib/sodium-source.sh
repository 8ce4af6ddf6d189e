# libsodium's sources for the Windows cross build, from Debian's libsodium
# source package (Debian has no MinGW build of it; the Linux build uses
# libsodium-dev). cmake/sodium.cmake compiles its C files directly, which
# costs far less than its own configure. The unpacked tree is kept once per
# machine outside the checkout (CI starts from a fresh clone on the same
# machine), and linked into the checkout's build-windows-sources.
# Usage: fetch_sodium_source DEST   (DEST becomes a link to the tree)
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
fetch_sodium_source() {
  local dest="$1"
  local cache="${TOLVEX_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvex-sources}"
  local tree="$cache/libsodium"
  if [ ! -f "$tree/src/libsodium/include/sodium.h" ]; then
    local tmp
    tmp="$(mktemp -d)"
    debian_source_download libsodium "$tmp"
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

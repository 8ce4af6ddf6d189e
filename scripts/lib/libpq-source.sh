# libpq for the Windows cross build, from Debian's postgresql-15 source
# package: Debian has no MinGW build of it; the Linux build uses libpq-dev.
# Only src/interfaces/libpq is built, with the two small libraries under it
# (src/common, src/port); no TLS library (Debian has none for MinGW), so
# such a libpq speaks to servers without TLS only.
# Building takes minutes: the result is kept outside the checkout, once per
# machine and target, and reused while it is there.
# Usage: build_libpq_for_windows TRIPLE DEST
#   DEST gets include/ (libpq-fe.h and what it includes) and lib/ with
#   libpq.a, libpgcommon.a and libpgport.a, static, to be linked in that
#   order with -lws2_32 -lsecur32 -lshell32.
# Usage: fetch_libpq_for_windows TRIPLE LINK
#   builds it once per machine and target under the source cache (as
#   libsodium's tree is kept) and points LINK at it.
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
fetch_libpq_for_windows() {
  local triple="$1" link="$2"
  local cache="${TOLVEX_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvex-sources}"
  local dest="$cache/libpq-$triple"
  if [ ! -f "$dest/lib/libpq.a" ]; then
    local started=$SECONDS
    echo "Building libpq for $triple from Debian's postgresql-15 source (once per machine)"
    # Built into a folder of its own, moved in place when whole: an
    # interrupted build is never taken for a finished one. In a shell of its
    # own, so that its first failing step stops it (a function called where
    # its status is tested runs without `set -e`).
    rm -rf "$dest" "$dest.new"
    if ! bash -euo pipefail -c 'source "$1"; build_libpq_for_windows "$2" "$3"' _ \
      "${BASH_SOURCE[0]}" "$triple" "$dest.new"; then
      rm -rf "$dest.new"
      return 1
    fi
    mv "$dest.new" "$dest"
    echo "libpq for $triple: $((SECONDS - started)) s"
  fi
  mkdir -p "$(dirname "$link")"
  ln -sfn "$dest" "$link"
}
build_libpq_for_windows() {
  local triple="$1" dest="$2"
  [ -f "$dest/lib/libpq.a" ] && [ -f "$dest/include/libpq-fe.h" ] && return 0
  debian_source_entries
  local tmp
  tmp="$(mktemp -d)"
  # The newest version the lists name may not be on the mirror yet: each
  # listed version in turn, newest first. apt warns that a root download is
  # unsandboxed: harmless here.
  local version fetched=""
  for version in $(apt-cache showsrc postgresql-15 | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$tmp" && apt-get source --download-only -qq "postgresql-15=$version" >/dev/null 2>&1); then
      fetched="$version"
      break
    fi
  done
  if [ -z "$fetched" ]; then
    echo "cannot fetch Debian's postgresql-15 source package" >&2
    rm -rf "$tmp"
    return 1
  fi
  tar -xf "$tmp"/postgresql-15_*.orig.tar.* -C "$tmp"
  local tree
  tree="$(ls -d "$tmp"/postgresql-15.*/)"
  (
    cd "$tree"
    # A compiler launcher (ccache) where the developer's shell sets one.
    ./configure -q --host="$triple" AR="$triple-ar" \
      CC="${CMAKE_C_COMPILER_LAUNCHER:+$CMAKE_C_COMPILER_LAUNCHER }$triple-gcc-posix" \
      --without-readline --without-zlib --without-icu --without-openssl --without-gssapi \
      --without-ldap >/dev/null
    # Only what a static libpq needs: the generated headers, the one variant
    # of src/port and src/common that libpq links, and libpq's own objects
    # (its makefile's OBJS); not its DLL, nor the server's variants, which
    # `make -C src/interfaces/libpq` would build as well (a third more time).
    local jobs="${TOLVEX_JOBS:-2}"
    make -s -C src/backend generated-headers >/dev/null
    make -s -j"$jobs" -C src/port libpgport_shlib.a >/dev/null
    make -s -j"$jobs" -C src/common libpgcommon_shlib.a >/dev/null
    printf 'tolvex-objects: $(OBJS)\n' > "$tmp/objects.mk"
    make -s -j"$jobs" -C src/interfaces/libpq -f Makefile -f "$tmp/objects.mk" tolvex-objects >/dev/null
  )
  mkdir -p "$dest/include" "$dest/lib"
  # The DLL's version resource stays out of a static library.
  "$triple-ar" crs "$dest/lib/libpq.a" $(ls "$tree"/src/interfaces/libpq/*.o | grep -v '/win32ver\.o$')
  # On Windows libpq brings its own small pthread functions (pthread-win32.o,
  # over critical sections, with its own pthread_mutex_t), which the MinGW
  # runtime's winpthreads defines too: the two clash when linked statically,
  # and mixing them would hand libpq's mutexes to the other one's code. So
  # libpq's own are renamed, its calls to them included.
  # (32-bit names carry a leading underscore.)
  local renames=()
  local symbol
  for symbol in $("$triple-nm" --defined-only -g "$tree/src/interfaces/libpq/pthread-win32.o" |
    awk '$2 == "T" && $3 ~ /^_?pthread_/ { print $3 }'); do
    renames+=(--redefine-sym "$symbol=${symbol/pthread_/tolvex_pq_pthread_}")
  done
  if [ ${#renames[@]} -gt 0 ]; then
    "$triple-objcopy" "${renames[@]}" "$dest/lib/libpq.a"
  fi
  cp "$tree/src/common/libpgcommon_shlib.a" "$dest/lib/libpgcommon.a"
  cp "$tree/src/port/libpgport_shlib.a" "$dest/lib/libpgport.a"
  cp "$tree/src/interfaces/libpq/libpq-fe.h" "$tree/src/include/postgres_ext.h" \
    "$tree/src/include/pg_config_ext.h" "$dest/include/"
  echo "$fetched" > "$dest/version"
  rm -rf "$tmp"
}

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
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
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
    ./configure -q --host="$triple" CC="$triple-gcc-posix" AR="$triple-ar" \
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
  cp "$tree/src/common/libpgcommon_shlib.a" "$dest/lib/libpgcommon.a"
  cp "$tree/src/port/libpgport_shlib.a" "$dest/lib/libpgport.a"
  cp "$tree/src/interfaces/libpq/libpq-fe.h" "$tree/src/include/postgres_ext.h" \
    "$tree/src/include/pg_config_ext.h" "$dest/include/"
  echo "$fetched" > "$dest/version"
  rm -rf "$tmp"
}

# Installs the Debian packages the build needs, only when some are missing.
# Usage: ensure_packages pkg...
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # A package of another architecture (wine32:i386) needs that architecture
  # known to dpkg before the package lists are read.
  local arch
  for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Qt SVG draws the button pictures; Liberation Sans stands in for the
# window's fonts with the same widths, so captions fit their boxes.
BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-svg-dev libasound2-dev libgtest-dev googletest
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev libpq-dev libsodium-dev
  zlib1g-dev fonts-liberation libssl-dev)
# ser2net: the network link's tests put a real device server on 127.0.0.1
# (openssl makes the certificates of its TLS layer); tshark runs the
# Wireshark dissector over the traces the tests write; sqlite3 holds a vault
# locked and changes its records beside the program; age and age-keygen open
# our encrypted files and write the ones we open; the vault's PostgreSQL
# tests make a private server of their own (initdb, postgres, psql), started
# as the postgres user these packages create.
TEST_PACKAGES=(xvfb xauth xdotool x11-utils imagemagick python3 ser2net openssl tshark sqlite3 age
  postgresql-15 postgresql-client-15)
BENCH_PACKAGES=(libx11-dev)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build (scripts/build-windows) and its tests under Wine
# (scripts/ci-windows): MinGW-w64 with the posix thread model (bzip2 unpacks
# the PostgreSQL source that libpq is built from), GoogleTest's sources,
# Wine, for the end-to-end runs the same X tools as on Linux, and a private
# PostgreSQL server for the vault's Windows client to reach.
WINDOWS_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix zip bzip2)
WINDOWS_TEST_PACKAGES=(wine wine64 googletest g++ pkg-config libgtest-dev ser2net openssl
  xvfb xauth xdotool imagemagick python3 age postgresql-15 postgresql-client-15)
# Wine's 32-bit side, for the i686 build's tests (i386 is added to dpkg's
# architectures for it). Only where the kernel runs 32-bit programs
# (machine_runs_32bit in scripts/lib/wine.sh): elsewhere it stops `wine`
# from running anything, 64-bit programs included.
WINDOWS_32BIT_TEST_PACKAGES=(wine32:i386)
# scripts/package: CPack's .deb (dpkg-shlibdeps, file), manual pages, PNG
# icons, the checks of the desktop entry and the package; NSIS for Windows.
PACKAGE_PACKAGES=(dpkg-dev file help2man librsvg2-bin desktop-file-utils lintian nsis)

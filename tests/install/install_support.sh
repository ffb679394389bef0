# What the install tests share: skipping and failing as CTest reads them, a
# temporary directory removed at the end, and installing the build tree
# under a prefix there.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
build=$(cd "$build" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hub-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Exit code 77 is the tests' SKIP_RETURN_CODE.
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian: $2)"
}

# Installs the build tree under $work/$1 (its prefix) and prints the prefix.
install_under() {
  local prefix=$work/$1
  if ! cmake --install "$build" --prefix "$prefix" >"$work/install-$1.log" 2>&1; then
    cat "$work/install-$1.log" >&2
    fail "cmake --install --prefix $prefix"
  fi
  printf '%s\n' "$prefix"
}

#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
# On a busy machine another process may hold the package manager's locks: wait for them up to
# GWY_APT_LOCK_WAIT seconds (default 300) before giving up.
set -e
PACKAGES="g++ cmake ninja-build pkg-config libsqlite3-dev zlib1g-dev libjsoncpp-dev \
librapidxml-dev libpcre2-dev libminizip-dev libgtest-dev libgmock-dev libssl-dev sqlite3 python3 unzip $*"
LOCK_WAIT=${GWY_APT_LOCK_WAIT:-300}
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

apt_get() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout="$LOCK_WAIT" "$@"
}

# apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout), but not for the lock of the
# package lists that "update" takes: retry that while another process holds it.
update_lists() {
  waited=0
  while :; do
    if out=$(apt_get update 2>&1); then
      printf '%s\n' "$out"
      return 0
    fi
    case "$out" in
      *"Could not get lock"*) ;;
      *) printf '%s\n' "$out" >&2; return 1 ;;
    esac
    if [ "$waited" -ge "$LOCK_WAIT" ]; then
      printf '%s\n' "$out" >&2
      echo "gave up after ${LOCK_WAIT}s waiting for the package lists lock" >&2
      return 1
    fi
    [ "$waited" -eq 0 ] &&
      echo "another process holds the package lists lock: waiting for it up to ${LOCK_WAIT}s"
    sleep 1
    waited=$((waited + 1))
  done
}

# The browser tests need Debian's chromium and the npm packages of their driver. Without
# them the build still goes on: those tests then skip with one line.
# GWY_NO_BROWSER set: neither is installed (the server alone needs none of it).
install_browser() {
  [ -z "${GWY_NO_BROWSER:-}" ] || return 0
  BROWSER_TESTS="$(dirname "$0")/../tests/browser"
  if [ ! -x /usr/bin/chromium ]; then
    started=$(date +%s)
    if { [ -n "$missing" ] || update_lists >/dev/null; } &&
      apt_get install -y --no-install-recommends chromium >/dev/null; then
      echo "installed chromium in $(($(date +%s) - started))s"
    else
      echo "chromium could not be installed: the browser tests will skip"
    fi
  fi
  if [ ! -d "$BROWSER_TESTS/node_modules" ] && command -v npm >/dev/null 2>&1; then
    (cd "$BROWSER_TESTS" && npm ci --no-audit --no-fund --loglevel=error) ||
      echo "npm ci in tests/browser failed: the browser tests will skip"
  fi
}

if [ -n "$missing" ]; then
  echo "installing:$missing"
  echo "waiting up to ${LOCK_WAIT}s for the package manager's locks when another process holds them"
  update_lists
  apt_get install -y --no-install-recommends $missing
fi
install_browser

#!/bin/sh
# Builds the optimised server and runs it in the console on a data folder.
#   ./run.sh [data folder] [program options ...]
# The data folder is the first argument (./run.sh /srv/hotel), never "--f": run.sh gives it to
# the program as its --f, and a second --f is refused. It defaults to ./data and is created
# when missing. Missing Debian packages are installed first. On a data folder without
# accounts an administrator account is made and its password printed once. Ctrl+C, SIGTERM
# or a closed terminal (SIGHUP) stops the server cleanly.
# RUN_CONSOLE_PORT: console port stored in a new data folder, -1 for none (default: a free
# port picked on the first start; it stays the same on later starts).
# CMAKE_BUILD_PARALLEL_LEVEL: compile jobs at most (default: ninja's, one per core and two).
# ./run.sh -h (or --help) prints this text. A wrong setting or data folder ends it with exit
# code 2; an option the program does not know, one without its value or given twice, or an
# empty argument with the program's usage and exit code 22, before anything is made.
set -e
case "${1:-}" in
  -h|--help)
    # The comment above is the usage.
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0 ;;
esac
cd "$(dirname "$0")"
# Every argument and setting is checked before anything is installed, built or made; run.sh's
# own refusals exit 2.
refuse() { echo "run.sh: $1" >&2; exit 2; }
DATA=data
case "${1:-}" in
  ''|-*) ;;
  *) DATA=$1; shift ;;
esac
# Relative to this folder, as the server is given it.
case "$DATA" in /*) ;; *) DATA="$(pwd)/$DATA" ;; esac
case "$DATA" in *\'*) refuse "the data folder must not contain a single quote" ;; esac
CONSOLE_PORT=${RUN_CONSOLE_PORT:-}
case "$CONSOLE_PORT" in
  ''|-1) ;;
  *[!0-9]*|??????*) refuse "RUN_CONSOLE_PORT must be a port number or -1" ;;
  *) [ "$CONSOLE_PORT" -le 65535 ] || refuse "RUN_CONSOLE_PORT must be a port number or -1" ;;
esac
case "${CMAKE_BUILD_PARALLEL_LEVEL:-}" in
  *[!0-9]*|0) refuse "CMAKE_BUILD_PARALLEL_LEVEL must be a number above 0" ;;
esac

GWY_NO_BROWSER=1 ./tools/install-deps.sh
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_TESTS=OFF >/dev/null
case "${CMAKE_BUILD_PARALLEL_LEVEL:-}" in
  '') cmake --build "$BUILD" --target rezezez_program web_content ;;
  *) cmake --build "$BUILD" -j "$CMAKE_BUILD_PARALLEL_LEVEL" --target rezezez_program web_content ;;
esac
PROGRAM="$(pwd)/$BUILD/Rezezez"
# The program checks its command line before anything else, also beside --version, which then
# only prints the version: a wrong option ends the run here with its usage and 22.
"$PROGRAM" --version -c --f "'$DATA'" "$@" >/dev/null || exit $?

# The data folder holds guest data: for its owner alone.
umask 077
mkdir -p "$DATA"
DATA=$(cd "$DATA" && pwd)
./tools/create-admin-account.sh "$DATA"

LOG="$DATA/logs/Rezezez.log"
log_size() { if [ -f "$LOG" ]; then wc -c <"$LOG"; else echo 0; fi; }
# The value of the first line logged after the given offset that holds the text; empty while
# there is none.
logged() { tail -c +$(($1 + 1)) "$LOG" 2>/dev/null | sed -n "s|.*$2.*|\1|p" | head -n 1; }
logged_port() { logged "$1" 'service port: \([0-9a-z]*\)'; }
# "host:port" of the web server's listen line ("gui: 'http://0.0.0.0:7755' activated").
logged_web() { logged "$1" "gui: 'https\{0,1\}://\([^']*\)' activated"; }
sql() { sqlite3 "$DATA/data.gwy" "$1"; }
# A port that is free now, as the operating system hands one out.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

if [ ! -f "$DATA/data.gwy" ]; then
  # A first, deactivated start creates the database with its default settings. Its output
  # (the start and the stop of a server) is kept apart and shown only when it failed.
  START=$(log_size)
  FIRST_OUT=$(mktemp)
  "$PROGRAM" -c --stop --f "'$DATA'" >"$FIRST_OUT" 2>&1 &
  FIRST=$!
  while kill -0 "$FIRST" 2>/dev/null && [ -z "$(logged_port "$START")" ]; do sleep 0.2; done
  kill -TERM "$FIRST" 2>/dev/null || true
  if ! wait "$FIRST"; then
    cat "$FIRST_OUT" >&2
    rm -f "$FIRST_OUT"
    echo "run.sh: the first start on $DATA failed, see $LOG" >&2
    exit 1
  fi
  rm -f "$FIRST_OUT"
  case "$CONSOLE_PORT" in ''|0) CONSOLE_PORT=$(free_port) ;; esac
  sql "INSERT INTO 'Interface.Config'(Section,Key,Value) SELECT 'Debug','Port','$CONSOLE_PORT' \
WHERE NOT EXISTS (SELECT 1 FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port');"
fi
# A console port of 0 (any free one) would change on every start: keep one instead.
if [ "$(sql "SELECT Value FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port';" 2>/dev/null)" = 0 ]; then
  sql "UPDATE 'Interface.Config' SET Value='$(free_port)' WHERE Section='Debug' AND Key='Port';" 2>/dev/null || true
fi

echo "run.sh: data folder $DATA, log $LOG"
START=$(log_size)
# Tells where the console and the web interface listen once the server has logged it. Started
# from a subshell that ends at once, it is not a child of the server that replaces this shell
# (which would leave it unreaped once it ends).
( (
  while kill -0 $$ 2>/dev/null; do
    PORT=$(logged_port "$START")
    WEB=$(logged_web "$START")
    if [ -z "$PORT" ] || [ -z "$WEB" ]; then sleep 0.2; continue; fi
    case "$PORT" in
      passiv) echo "run.sh: the console does not listen" ;;
      *) echo "run.sh: console listening on port $PORT (telnet 127.0.0.1 $PORT)" ;;
    esac
    HOST=${WEB%:*}
    WEB_PORT=${WEB##*:}
    case "$HOST" in
      0.0.0.0)
        # Every IPv4 address of this machine.
        echo "run.sh: web interface on every interface of this machine (0.0.0.0), port $WEB_PORT:"
        for ADDRESS in 127.0.0.1 $(hostname -I 2>/dev/null || true); do
          case "$ADDRESS" in *:*) continue ;; esac
          echo "run.sh:   http://$ADDRESS:$WEB_PORT/"
        done ;;
      *) echo "run.sh: web interface http://$WEB/" ;;
    esac
    exit 0
  done
) & )
exec "$PROGRAM" -c --f "'$DATA'" "$@"

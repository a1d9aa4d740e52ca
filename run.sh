#!/bin/sh
# Builds the optimised server and runs it in the console on a data folder.
#   ./run.sh [data folder] [program options ...]
# The data folder defaults to ./data and is created when missing. Missing Debian packages
# are installed first. On a data folder without accounts an administrator account is made
# and its password printed once. Ctrl+C (or SIGTERM) stops the server cleanly.
# RUN_CONSOLE_PORT: console port stored in a new data folder (default 0: any free port).
set -e
cd "$(dirname "$0")"
GWY_NO_BROWSER=1 ./tools/install-deps.sh
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGWY_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target rezezez_program web_content
PROGRAM="$(pwd)/$BUILD/Rezezez"

DATA=data
case "${1:-}" in
  ''|-*) ;;
  *) DATA=$1; shift ;;
esac
mkdir -p "$DATA"
DATA=$(cd "$DATA" && pwd)
case "$DATA" in *\'*) echo "run.sh: the data folder must not contain a single quote" >&2; exit 2 ;; esac
CONSOLE_PORT=${RUN_CONSOLE_PORT:-0}
case "$CONSOLE_PORT" in ''|*[!0-9]*) echo "run.sh: RUN_CONSOLE_PORT must be a number" >&2; exit 2 ;; esac
./tools/create-admin-account.sh "$DATA"

LOG="$DATA/logs/Rezezez.log"
log_size() { if [ -f "$LOG" ]; then wc -c <"$LOG"; else echo 0; fi; }
# The first "service port:" line logged after the given offset; empty while there is none.
logged_port() { tail -c +$(($1 + 1)) "$LOG" 2>/dev/null | sed -n 's/.*service port: \([0-9a-z]*\).*/\1/p' | head -n 1; }

if [ ! -f "$DATA/data.gwy" ]; then
  # A first, deactivated start creates the database with its default settings.
  START=$(log_size)
  "$PROGRAM" -c --stop --f "'$DATA'" >/dev/null &
  FIRST=$!
  while kill -0 "$FIRST" 2>/dev/null && [ -z "$(logged_port "$START")" ]; do sleep 0.2; done
  kill -TERM "$FIRST" 2>/dev/null || true
  wait "$FIRST" || { echo "run.sh: the first start on $DATA failed, see $LOG" >&2; exit 1; }
  sqlite3 "$DATA/data.gwy" "INSERT INTO 'Interface.Config'(Section,Key,Value) SELECT 'Debug','Port','$CONSOLE_PORT' \
WHERE NOT EXISTS (SELECT 1 FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port');"
fi

echo "run.sh: data folder $DATA, log $LOG"
START=$(log_size)
# Tells where the console listens once the server has logged it.
(
  while kill -0 $$ 2>/dev/null; do
    PORT=$(logged_port "$START")
    case "$PORT" in
      '') sleep 0.2; continue ;;
      passiv) echo "run.sh: the console does not listen" ;;
      *) echo "run.sh: console listening on port $PORT (telnet 127.0.0.1 $PORT)" ;;
    esac
    exit 0
  done
) &
exec "$PROGRAM" -c --f "'$DATA'" "$@"

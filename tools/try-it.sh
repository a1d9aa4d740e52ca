#!/bin/bash
# The whole road on one machine: a fake PMS and a fake connector (tests/peers/) run as
# long-lived processes on free ports of 127.0.0.1, a data folder is pointed at them, the
# server runs on it, and a sales file dropped in the fake connector's folder is booked at
# the fake PMS. Then everything keeps running until Ctrl+C (or SIGTERM), for a look at the
# web interface; --once stops at that point. Everything it started is stopped when it ends,
# also when a step fails.
#
#   tools/try-it.sh [--program PATH] [--work FOLDER] [--once]
#
# --program  the server (default build/release/Rezezez, as ./run.sh builds it; "gui.gwy"
#            must lie beside it)
# --work     a new or empty folder for the data folder, the tills' folder and the peers'
#            output (default: a new folder under /tmp); it is kept
# TRY_IT_WAIT  seconds each step may take (default 120)
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=$ROOT/tests/peers
PROGRAM=$ROOT/build/release/Rezezez
WORK=
ONCE=0
WAIT=${TRY_IT_WAIT:-120}
# Two invoices: one paid in cash with two lines, one transferred to reservation 55 in room 101.
SALES='9300,211,K1
9301,102,1;11,6,00
9301,102,2;11,4,00
9302,101,1;111,10,00
9200,211,K2;101,55;112,3,00
9201,102,1;11,3,00
'
# The postings the fake PMS books of that file: three charges and one payment.
BOOKINGS=4

say() { echo "try-it: $*"; }
fail() {
  echo "try-it: FAILED: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --program) PROGRAM=${2:?--program needs a path}; shift 2 ;;
    --work) WORK=${2:?--work needs a folder}; shift 2 ;;
    --once) ONCE=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "try-it: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$WAIT" in ''|*[!0-9]*) echo "try-it: TRY_IT_WAIT must be a number of seconds" >&2; exit 2 ;; esac
for tool in python3 sqlite3; do
  command -v "$tool" >/dev/null || { echo "try-it: $tool is missing (./tools/install-deps.sh installs it)" >&2; exit 2; }
done
[ -x "$PROGRAM" ] || { echo "try-it: no program at $PROGRAM (build it with ./run.sh or give --program)" >&2; exit 2; }
PROGRAM=$(cd "$(dirname "$PROGRAM")" && pwd)/$(basename "$PROGRAM")

if [ -z "$WORK" ]; then
  WORK=$(mktemp -d /tmp/gwy-try-it.XXXXXX) || exit 1
fi
if [ -e "$WORK" ] && [ -n "$(ls -A "$WORK" 2>/dev/null)" ]; then
  # A data folder of an earlier run would know the sales file already and not book it again.
  echo "try-it: $WORK is not empty: give a new or empty work folder" >&2
  exit 2
fi
mkdir -p "$WORK" && WORK=$(cd "$WORK" && pwd) || exit 1
case "$WORK" in *\'*) echo "try-it: the work folder must not contain a single quote" >&2; exit 2 ;; esac
DATA=$WORK/data
TILLS=$WORK/tills
LOG=$DATA/logs/Rezezez.log
mkdir -p "$TILLS"
umask 077
mkdir -p "$DATA"

# --- stopping what was started ---------------------------------------------------------
PIDS=()
SERVER=
# SIGTERM, SIGKILL when it has not ended after $WAIT s; returns its exit code.
stop_process() {
  local pid=$1 left
  kill -TERM "$pid" 2>/dev/null
  left=$((WAIT * 5))
  while kill -0 "$pid" 2>/dev/null && [ "$left" -gt 0 ]; do sleep 0.2; left=$((left - 1)); done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  local status=$? code=0 pid
  trap - EXIT
  trap '' INT TERM HUP
  if [ -n "$SERVER" ]; then
    stop_process "$SERVER"
    code=$?
  fi
  for pid in "${PIDS[@]}"; do stop_process "$pid"; done
  say "stopped everything it started; work folder $WORK kept"
  if [ "$code" -ne 0 ]; then
    echo "try-it: the server's stop failed (exit $code), see $WORK/server.out" >&2
    exit 1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 0' INT TERM HUP

# --- waiting with a deadline -------------------------------------------------------------
# wait_until "what" command...: runs the command until it succeeds; fails after $WAIT s, or
# at once when the server ended.
wait_until() {
  local what=$1 end=$((SECONDS + WAIT))
  shift
  until "$@"; do
    if [ -n "$SERVER" ] && ! kill -0 "$SERVER" 2>/dev/null; then
      tail -n 30 "$LOG" >&2 2>/dev/null
      fail "the server ended while waiting for $what (see $WORK/server.out and $LOG)"
    fi
    [ "$SECONDS" -lt "$end" ] || { tail -n 30 "$LOG" >&2 2>/dev/null; fail "no $what within $WAIT s"; }
    sleep 0.2
  done
}
logged_after() { [ -f "$LOG" ] && tail -c +$(($1 + 1)) "$LOG" | grep -q -- "$2"; }
log_size() { if [ -f "$LOG" ]; then wc -c <"$LOG"; else echo 0; fi; }

# --- the peers ----------------------------------------------------------------------------
start_peer() {
  local name=$1
  shift
  rm -f "$WORK/$name.ready"
  # In a session of their own, out of reach of Ctrl+C (which goes to the terminal's process
  # group): the server stops first, while its peers still answer, and they are stopped after
  # it. (A background child of this shell leads no process group: setsid runs the peer in
  # its own process, whose pid is $!.)
  setsid python3 "$@" --serve --ready-file "$WORK/$name.ready" </dev/null >"$WORK/$name.out" 2>&1 &
  PIDS+=("$!")
  wait_until "ready line of the fake $name" test -s "$WORK/$name.ready"
}
start_peer pms "$PEERS/pms_peer.py"
read -r _ PMS_PORT PMS_CONTROL <"$WORK/pms.ready"
say "fake PMS on 127.0.0.1:$PMS_PORT (control port $PMS_CONTROL, pid ${PIDS[0]}), output $WORK/pms.out"
start_peer connector "$PEERS/connector_peer.py" --auto-device --files "$TILLS"
read -r _ CONNECTOR_PORT <"$WORK/connector.ready"
say "fake connector on 127.0.0.1:$CONNECTOR_PORT (pid ${PIDS[1]}), tills' folder $TILLS, output $WORK/connector.out"

# --- the data folder ---------------------------------------------------------------------
run_program() {
  # Not a service run, whatever started this script.
  env -u INVOCATION_ID -u NOTIFY_SOCKET "$PROGRAM" -c --f "'$DATA'" "$@" </dev/null >>"$WORK/server.out" 2>&1 &
  SERVER=$!
}
"$ROOT/tools/create-admin-account.sh" "$DATA" || fail "no account"
if [ ! -f "$DATA/data.gwy" ]; then
  # A first, deactivated start creates the database with its default settings.
  START=$(log_size)
  run_program --stop
  wait_until "first start (the log's \"service port:\" line)" logged_after "$START" "service port:"
  FIRST=$SERVER
  SERVER=
  stop_process "$FIRST" || fail "the first start did not stop cleanly (see $WORK/server.out)"
  # That start ran the web interface on its default port (its console is off) and logs a
  # moved port as a warning: its log is kept apart, so the server's own log holds only its run.
  mv "$LOG" "$WORK/first-start.log" || fail "could not keep the first start's log apart"
fi
sql() { sqlite3 "$DATA/data.gwy" "$1" || fail "sqlite3: $1"; }
setting() {
  sql "DELETE FROM 'Interface.Config' WHERE Section='$1' AND Key='$2';
INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('$1','$2','$3');"
}
setting System Active 1          # activate at start
setting System StationNumber 12  # the station id; without one activation fails
setting ComServer IP 127.0.0.1   # the PMS
setting ComServer Port "$PMS_PORT"
setting Communicator IP 127.0.0.1  # the connector ("Connector" on the settings page)
setting Communicator Port "$CONNECTOR_PORT"
setting WebAccess Port 0         # the web interface on any free port
setting Debug Port 0             # the console on any free port
sql "INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'Hotel',0);"
# Device 1: a remote file device of connector 7 (the fake connector's id) on the tills' folder
# c:/pos/; without a LocalPath the sales files land in the data folder.
sql "DELETE FROM 'Interface.Config.Devices' WHERE DeviceID=1;
INSERT INTO 'Interface.Config.Devices'(DeviceID,DeviceName,Config,rBox)
VALUES(1,'pos','{\"DeviceType\":1,\"CommunicatorID\":7,\"RemotePath\":\"c:/pos/\"}','{}');"
say "data folder $DATA points at them"

# --- the server ----------------------------------------------------------------------------
START=$(log_size)
run_program
say "server started (pid $SERVER), log $LOG, output $WORK/server.out"
wait_until "PMS log-in (\"halvik: server id: 1 state: detected\")" \
  logged_after "$START" "halvik: server id: 1 state: detected"
say "PMS link logged in"
wait_until "connector link (\"rbox: 7 connected\")" logged_after "$START" "rbox: 7 connected"
say "connector connected"
wait_until "device 'pos' running (\"dev: device 'pos' remote device activated\")" \
  logged_after "$START" "dev: device 'pos' remote device activated"
wait_until "folder monitor (\"automate: 100.1 remote monitor activated\")" \
  logged_after "$START" "automate: 100.1 remote monitor activated"
say "device 'pos' running, the tills' folder watched"

# --- a sale ---------------------------------------------------------------------------------
printf '%s' "$SALES" >"$WORK/HOTEL.EXP.new"
mv "$WORK/HOTEL.EXP.new" "$TILLS/HOTEL.EXP"
say "sales file dropped: $TILLS/HOTEL.EXP"
booked() { [ "$(grep -o 'TAN [0-9]* amount [^ ]* booked' "$WORK/pms.out" | sort -u | wc -l)" -ge "$BOOKINGS" ]; }
wait_until "$BOOKINGS bookings at the fake PMS" booked
say "the fake PMS booked:"
grep 'booked as Ref' "$WORK/pms.out" | sed 's/^/    /'

WEB_PORT=$(tail -c +$((START + 1)) "$LOG" | sed -n "s/.*gui: '[^']*:\([0-9]*\)' activated.*/\1/p" | tail -n 1)
CONSOLE_PORT=$(tail -c +$((START + 1)) "$LOG" | sed -n 's/.*service port: \([0-9]*\).*/\1/p' | tail -n 1)
say "web interface http://127.0.0.1:$WEB_PORT/ (user admin, the password printed above)"
[ -n "$CONSOLE_PORT" ] && say "console: telnet 127.0.0.1 $CONSOLE_PORT"
if [ "$ONCE" = 1 ]; then
  say "done"
  exit 0
fi
say "ready: everything runs; Ctrl+C stops it"
wait "$SERVER"
CODE=$?
SERVER=
# Ctrl+C reaches the server too, and it stops cleanly (exit 0). Where this shell started with
# SIGINT ignored (a launcher that runs it in the background), the trap above never runs and
# that clean stop is all there is to see: it is the normal end as well.
[ "$CODE" -eq 0 ] && exit 0
fail "the server ended by itself (exit $CODE), see $WORK/server.out and $LOG"

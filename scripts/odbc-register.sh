#!/usr/bin/env bash
# Registers the driver and one DSN in private unixODBC ini files.
#
#   odbc-register.sh [--logging VALUE] [--set KEY=VALUE]... <dir> <path to liborvik.so> <dsn name>
#                    <server.env file | host:port> [Database] [User] [Password]
#
# Writes <dir>/odbcinst.ini (driver "Quorvane Lindrel") and adds or replaces
# the DSN's section in <dir>/odbc.ini (other DSNs there are kept), writes
# <dir>/odbc.env with the variables that point unixODBC at these files, and
# prints them. --logging sets the DSN's Logging value (default "no"); --set
# adds further DSN keys (e.g. --set Encrypt=yes). The trace log of every DSN
# registered here is <dir>/trace.log.
set -euo pipefail

DRIVER_NAME="Quorvane Lindrel"

usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() { echo "odbc-register: $*" >&2; exit 1; }

logging=no
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --logging) [ $# -ge 2 ] || usage; logging=$2; shift 2 ;;
    --logging=*) logging=${1#--logging=}; shift ;;
    --set) [ $# -ge 2 ] || usage; [[ "$2" == *=* ]] || die "--set expects KEY=VALUE"; extra+=("$2"); shift 2 ;;
    --set=*) extra+=("${1#--set=}"); shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 4 ] && [ $# -le 7 ] || usage

dir=$1 so=$2 dsn=$3 server=$4 database=${5:-} user=${6:-} password=${7:-}
[ -n "$dsn" ] || die "empty DSN name"
[[ "$dsn" != *[]\[=]* ]] || die "DSN name must not contain [ ] or ="

mkdir -p "$dir"
dir=$(cd "$dir" && pwd -P)
# The library need not exist yet (it may be built later), but its path must be absolute.
so=$(realpath -m -- "$so")

if [ -f "$server" ]; then
  host=$( . "$server"; echo "${DERBY_HOST:-127.0.0.1}")
  port=$( . "$server"; echo "${DERBY_PORT:-}")
  [ -n "$port" ] || die "$server has no DERBY_PORT"
elif [[ "$server" == *:* ]]; then
  host=${server%:*}
  port=${server##*:}
  [[ "$port" =~ ^[0-9]+$ ]] || die "bad port in $server"
else
  die "$server is neither a server.env file nor host:port"
fi

cat >"$dir/odbcinst.ini" <<EOF
[$DRIVER_NAME]
Description=Quorvane Lindrel ODBC driver for Apache Derby (DRDA)
Driver=$so
Setup=$(dirname "$so")/liborvikS.so
UsageCount=1
EOF

section=$(
  echo "[$dsn]"
  echo "Description=Apache Derby at $host:$port"
  echo "Driver=$DRIVER_NAME"
  echo "Server=$host"
  echo "Port=$port"
  echo "Database=$database"
  echo "User=$user"
  echo "Password=$password"
  echo "Logging=$logging"
  echo "LogFile=$dir/trace.log"
  for kv in "${extra[@]}"; do echo "$kv"; done
)

# Keep every other section of an existing odbc.ini; drop this DSN's old one.
tmp=$(mktemp "$dir/odbc.ini.XXXXXX")
if [ -f "$dir/odbc.ini" ]; then
  awk -v name="[$dsn]" '
    /^[ \t]*\[/ { h = $0; gsub(/^[ \t]+|[ \t]+$/, "", h); skip = (tolower(h) == tolower(name)) }
    skip { next }
    /^[ \t]*$/ { blank++; next }                    # trailing blank lines are dropped
    { while (blank > 0) { print ""; blank-- } print }
  ' "$dir/odbc.ini" >"$tmp"
  [ -s "$tmp" ] && echo >>"$tmp"
fi
printf '%s\n' "$section" >>"$tmp"
mv "$tmp" "$dir/odbc.ini"
chmod 600 "$dir/odbc.ini"

cat >"$dir/odbc.env" <<EOF
export ODBCSYSINI=$dir
export ODBCINSTINI=odbcinst.ini
export ODBCINI=$dir/odbc.ini
EOF
cat "$dir/odbc.env"

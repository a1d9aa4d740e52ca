#!/bin/sh
# Creates accounts.txt in the data folder with one administrator account "admin" and a
# random password, printed once here and stored only as its hash. Does nothing when
# the file exists.
set -e
DATA=${1:?usage: create-admin-account.sh <data folder>}
FILE="$DATA/accounts.txt"
[ -e "$FILE" ] && exit 0
PASSWORD=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20)
[ ${#PASSWORD} -eq 20 ] || { echo "no random password" >&2; exit 1; }
# hash = MD5 hex of the lower-case name followed by the upper-case SHA-1 hex of the password
SHA1=$(printf '%s' "$PASSWORD" | sha1sum | cut -d' ' -f1 | tr 'a-f' 'A-F')
HASH=$(printf 'admin%s' "$SHA1" | md5sum | cut -d' ' -f1 | tr 'a-f' 'A-F')
umask 077
TEMP="$FILE.tmp.$$"
{
  echo "# name;hash;label;role mask[;kind]"
  echo "admin;$HASH;Administrator;0xFFFF"
} >"$TEMP"
mv "$TEMP" "$FILE"
echo "created $FILE: user admin, password $PASSWORD (shown only this once)"

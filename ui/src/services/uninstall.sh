# shellcheck shell=bash
# Uninstall's root script, joined by the build into the one command line that uninstall logs. $1
# the certificate directory, $2 the profile's connection name or nothing, $3 the lock.
#
# It removes every connection of the program and any of the profile's name. Uninstall keeps the
# certificates: as the user, it removes only the sets in the certificate directory that are sure
# to be of no use, those that a connection it deleted read and those older than the set the
# profile's connection reads; when that connection is gone, or NetworkManager cannot tell what
# it reads, every set stays. A connection that cannot be found or removed does not stop the
# uninstall.
set -u
# shellcheck source=connections.sh
source connections.sh
certs=$1
lock "$3"
kept=
if read_connections; then
  [ -z "$2" ] || ! find_named "$2" || kept=$(newest_set "${named[@]}")
  find_mine
  forget "${mine[@]}"
fi
[ -z "$2" ] || nmcli connection delete id "$2" >/dev/null 2>&1
if [ -n "$kept" ]; then
  deleted=("${files[@]}")
  keep_files_of "${named[@]}"
  sweep "$kept" "${deleted[@]}"
fi
true

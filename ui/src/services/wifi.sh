# shellcheck shell=bash
# The Wi-Fi step's root script. $1 the connection's name, $2 the SSID, $3 the EAP identity, $4 the
# client certificate, $5 the private key, $6 the CA bundle, $7 protected management frames, $8 the
# certificate directory, $9 this enrollment's directory in it, ${10} the UUID of a new connection,
# ${11} the lock, ${12} the profile written into this enrollment's directory or nothing, ${13} the
# profile.json it takes the place of.
#
# Each step leaves one connection of the name that works. The program's connection is changed in
# one nmcli call, name and files together (NetworkManager checks the files first, and keeps the old
# settings when it refuses them); only when the program has none is one added, under the name.
# The new profile takes its place right after, as the user; should the script end between the two,
# the page puts it in place when it next looks, since the set a connection reads holds the profile
# that names it until then. The program's other connections (of a profile this one replaces,
# whatever its SSID) and any other of the name go after that. The files are never moved: at its
# end the script removes, as the user, what no connection reads any more.
set -u
# shellcheck source=connections.sh
source connections.sh
certs=$8
lock "${11}"
trap 'read_connections && sweep "$9"' EXIT
read_connections || exit 1
find_named "$1" || exit 1
find_mine
keeper=
others=()
for u in "${mine[@]}"; do
  if [ -z "$keeper" ]; then
    keeper=$u
  elif has "$u" "${named[@]}" && ! has "$keeper" "${named[@]}"; then
    others+=("$keeper")
    keeper=$u
  else
    others+=("$u")
  fi
done
for u in "${named[@]}"; do
  [ "$u" = "$keeper" ] || has "$u" "${others[@]}" || others+=("$u")
done

# nmcli reads the key's setting as words (a key file, then its password) split at white space, a
# backslash taking the next character as it is; the other values it takes whole.
key=${5//\\/\\\\}
for blank in ' ' $'\t' $'\n' $'\r' $'\f'; do
  key=${key//"$blank"/\\"$blank"}
done
settings=(802-11-wireless.ssid "$2" wifi-sec.key-mgmt wpa-eap wifi-sec.proto rsn wifi-sec.pmf "$7"
  802-1x.eap tls 802-1x.identity "$3" 802-1x.client-cert "$4" 802-1x.private-key "$key"
  802-1x.private-key-password-flags 4 802-1x.ca-cert "$6" 802-1x.system-ca-certs false)
if [ -n "$keeper" ]; then
  nmcli connection modify uuid "$keeper" connection.id "$1" connection.autoconnect yes "${settings[@]}" || exit $?
  connection=$keeper
else
  nmcli connection add type wifi con-name "$1" connection.uuid "${10}" "${settings[@]}" || exit $?
  connection=${10}
fi
# Before anything is written to a reader that may have gone. Another may have put it in place
# first; if it cannot be moved, the page does it.
[ -z "${12}" ] || as_user mv -f -T -- "${12}" "${13}" 2>/dev/null || true
[ -z "$keeper" ] || echo "Connection '$1' ($keeper) successfully updated."
forget "${others[@]}" || exit $?
nmcli connection up uuid "$connection" || exit $?
echo "WiFi configuration completed successfully"

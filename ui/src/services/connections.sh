# shellcheck shell=bash
# The functions of the root scripts that change the program's NetworkManager connections (the
# Wi-Fi step's and uninstall's). The program's connections are those that read a file in its
# certificate directory, `certs`, which the scripts set. Every value is expanded inside double
# quotes, and a quoted pattern matches its characters only.
#
# The build joins uninstall's script into one command line: no line may end in a comment or
# go on to the next with a backslash.
# shellcheck disable=SC2154
# (`certs` is the script's own.)
shopt -s dotglob nullglob

# Reads every connection's UUID and the three files it reads, with one listing and one read of
# all of them, into `uuids` and `files` (three for each connection, client certificate, key and
# CA, "" where it has none). nmcli stops at a connection that went between the two calls
# (status 10) after the ones before it: that one is skipped, and the rest read again. A
# NetworkManager that does not answer fails the read, which is never taken for "none".
read_connections() {
  local list text status u parsed
  local -a listed=() args=() found=() paths=()
  list=$(nmcli -g UUID connection show) || return 1
  [ -z "$list" ] || mapfile -t listed <<<"$list"
  while [ ${#listed[@]} -gt 0 ]; do
    args=()
    for u in "${listed[@]}"; do
      args+=(uuid "$u")
    done
    status=0
    # The dot keeps the line breaks at the end, which belong to the last value's line.
    text=$(nmcli -t -f connection.uuid,802-1x.client-cert,802-1x.private-key,802-1x.ca-cert connection show "${args[@]}"; status=$?; echo .; exit "$status") || status=$?
    [ "$status" = 0 ] || [ "$status" = 10 ] || return 1
    text=${text%.}
    if ! read_blocks || { [ "$status" = 0 ] && [ "$parsed" != ${#listed[@]} ]; } || { [ "$status" = 10 ] && [ "$parsed" = ${#listed[@]} ]; }; then
      echo "Error: the connections NetworkManager lists could not be read" >&2
      return 1
    fi
    listed=("${listed[@]:parsed + 1}")
  done
  uuids=("${found[@]}")
  files=("${paths[@]}")
}

# Reads nmcli's text, in the locals of read_connections, into `found` and `paths`, and the number
# of blocks into `parsed`. nmcli writes the values as they are, line breaks included, so a block
# is read by the fields it holds in their order (the UUID, then, when it has them, the three
# files), one for each listed connection in turn: a value runs on to the line before the next
# field, the blank line before the next block, or the end. A value that would let the text read
# two ways (a line break before a field's name) fails it. Line by line, so that the time grows
# with the text alone.
read_blocks() {
  local field value i=0
  local -a lines=()
  parsed=0
  [ -n "$text" ] || return 0
  [[ $text == *$'\n' ]] || return 1
  mapfile -t lines <<<"${text%$'\n'}"
  while [ "$i" -lt ${#lines[@]} ]; do
    [ "$parsed" -lt ${#listed[@]} ] || return 1
    if [ "$parsed" -gt 0 ]; then
      [ -z "${lines[i]}" ] || return 1
      i=$((i + 1))
    fi
    [ "${lines[i]-}" = "connection.uuid:${listed[parsed]}" ] || return 1
    i=$((i + 1))
    found+=("${listed[parsed]}")
    parsed=$((parsed + 1))
    if [[ ${lines[i]-} != 802-1x.* ]]; then
      paths+=("" "" "")
      continue
    fi
    for field in 802-1x.client-cert 802-1x.private-key 802-1x.ca-cert; do
      [[ ${lines[i]-} == "$field:"* ]] || return 1
      value=${lines[i]#"$field:"}
      i=$((i + 1))
      while [ "$i" -lt ${#lines[@]} ] && [[ ${lines[i]} != 802-1x.* ]] && ! [[ -z ${lines[i]} && ${lines[i + 1]-} == connection.uuid:* ]]; do
        value+=$'\n'${lines[i]}
        i=$((i + 1))
      done
      paths+=("$value")
    done
  done
}

# Whether one of the further arguments, files, is $1 itself or lies inside it.
holds() {
  local f
  for f in "${@:2}"; do
    [[ -n $f && ($f == "$1" || $f == "$1"/*) ]] && return 0
  done
  return 1
}

# Whether a connection, as read last, reads $1 itself or a file inside it.
is_read() {
  holds "$1" "${files[@]}"
}

# The UUIDs of the program's connections, as read last, into `mine`.
find_mine() {
  local i j
  mine=()
  for i in "${!uuids[@]}"; do
    for j in 0 1 2; do
      if [[ ${files[i * 3 + j]} == "$certs"/* ]]; then
        mine+=("${uuids[i]}")
        break
      fi
    done
  done
}

# Whether $1 is one of the further arguments.
has() {
  local u
  for u in "${@:2}"; do
    [ "$u" = "$1" ] && return 0
  done
  return 1
}

# The newest entry of the certificate directory that holds a file that the connections of these
# UUIDs read, as read last; fails when none does.
newest_set() {
  local i j f rest entry newest=
  for i in "${!uuids[@]}"; do
    has "${uuids[i]}" "$@" || continue
    for j in 0 1 2; do
      f=${files[i * 3 + j]}
      [[ $f == "$certs"/* ]] || continue
      rest=${f#"$certs"/}
      entry=$certs/${rest%%/*}
      if [ -z "$newest" ] || [ "$(age_of "$entry")" -nt "$(age_of "$newest")" ]; then
        newest=$entry
      fi
    done
  done
  [ -n "$newest" ] && printf '%s' "$newest"
}

# Keeps, of the files as read last, only those that the connections of these UUIDs read.
keep_files_of() {
  local i j
  local -a theirs=()
  for i in "${!uuids[@]}"; do
    has "${uuids[i]}" "$@" || continue
    for j in 0 1 2; do
      theirs+=("${files[i * 3 + j]}")
    done
  done
  files=("${theirs[@]}")
}

# The UUIDs of the connections named $1 into `named`: none for nmcli's status 10 (no connection
# of that name); fails when NetworkManager does not tell.
find_named() {
  local list status line
  named=()
  list=$(nmcli -g connection.uuid connection show id "$1" 2>/dev/null) || {
    status=$?
    [ "$status" = 10 ]
    return
  }
  while IFS= read -r line; do
    [ -z "$line" ] || named+=("$line")
  done <<<"$list"
}

# Deletes the connections of these UUIDs; one that is gone already (nmcli's status 10) is no failure.
forget() {
  local u error status
  for u in "$@"; do
    error=$(nmcli connection delete uuid "$u" 2>&1 >/dev/null) && continue
    status=$?
    [ "$status" = 10 ] && continue
    echo "$error" >&2
    return "$status"
  done
}

# Waits for the other root scripts that change the program's connections. The lock lies in a
# directory that root alone may enter, so that no one else can open it, and so hold it.
lock() {
  local dir=${1%/*}
  if ! { [ ! -L "$dir" ] && { [ -d "$dir" ] || mkdir -m 700 -- "$dir"; } && [ -O "$dir" ] && chmod 700 -- "$dir" && exec 9>>"$1"; }; then
    echo "Error: the lock $1 of the changes of the Wi-Fi connection cannot be opened" >&2
    exit 1
  fi
  flock -w 600 9 && return
  echo "Error: another change of the Wi-Fi connection did not end within 10 minutes" >&2
  exit 1
}

# Runs a command as the user who asked for the root script: root writes nothing of the user's.
as_user() {
  if [ "$(id -u)" != 0 ]; then
    "$@"
  elif [ -n "${PKEXEC_UID-}" ]; then
    setpriv --reuid="$PKEXEC_UID" --regid="$(id -g -- "$PKEXEC_UID")" --clear-groups -- "$@"
  else
    return 1
  fi
}

# An entry of the certificate directory as old as its set: a set's certificate, written first and
# never changed, while the set's directory changes when its profile moves out.
age_of() {
  if [ -f "$1/certificate.pem" ]; then
    printf '%s' "$1/certificate.pem"
  else
    printf '%s' "$1"
  fi
}

# Removes, as the user, each entry of the certificate directory that no connection read last
# reads: with an entry $1 given, only that one, those older than it (a newer one may belong to a
# run that waits for the lock) and those that hold one of the further arguments, files that a
# connection the script deleted read.
sweep() {
  local entry bound
  [ -z "${1-}" ] || bound=$(age_of "$1")
  for entry in "$certs"/*; do
    is_read "$entry" && continue
    [ -z "${1-}" ] || [ "$entry" = "$1" ] || [ "$(age_of "$entry")" -ot "$bound" ] || holds "$entry" "${@:2}" || continue
    as_user rm -rf -- "$entry"
  done
}

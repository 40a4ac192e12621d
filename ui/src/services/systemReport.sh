# shellcheck shell=bash
# The launch report on the computer: seven labelled lines and an empty one. It reads nothing from
# outside but the computer's own files and tools; error output of every source is discarded, and a
# source that is missing leaves its value empty or "Unknown". No source may hold the report up: none
# reads the standard input, and the two that probe hardware get five seconds.
exec </dev/null

# A value on one line, whatever its source printed.
oneline() { tr '\n' ' ' | sed 's/[[:space:]]*$//'; }

os=$(grep -m1 '^PRETTY_NAME=' /etc/os-release 2>/dev/null | cut -d= -f2 | tr -d '"' | oneline)
kernel=$(uname -r 2>/dev/null) || kernel=Unknown
vendor=$(cat /sys/class/dmi/id/board_vendor 2>/dev/null) || vendor=Unknown
board=$(cat /sys/class/dmi/id/board_name 2>/dev/null) || board=Unknown
cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- |
  sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s/[[:space:]][[:space:]]*/ /g')
threads=$(nproc 2>/dev/null) || threads=0
gpu=$(timeout 5 lspci 2>/dev/null | grep -E 'VGA|3D' | cut -d: -f3 |
  sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | paste -sd ' ' -)
display=$(for status in /sys/class/drm/card*-*/status; do
  [ -r "$status" ] || continue
  [ "$(timeout 5 cat "$status" 2>/dev/null)" = connected ] || continue
  head -n1 "${status%/status}/modes" 2>/dev/null
done | paste -sd ' ' -)
# The labels of free's table are translated; its C form is the one read here.
memory=$(LC_ALL=C free -h --si 2>/dev/null)
ram=$(awk '/^Mem:/ {print $3 "/" $2}' <<<"$memory")
swap=$(awk '/^Swap:/ {print $3 "/" $2}' <<<"$memory")

printf 'OS: %s\n' "$os"
printf 'Kernel: %s\n' "$(oneline <<<"$kernel")"
printf 'System: %s %s\n' "$(oneline <<<"$vendor")" "$(oneline <<<"$board")"
printf 'CPU: %s (%s Threads)\n' "$cpu" "$threads"
printf 'GPU: %s\n' "$gpu"
printf 'Display: %s\n' "$display"
printf 'RAM: %s (Swap: %s)\n' "$ram" "$swap"
printf '\n'

# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that show the window on a virtual screen.
# start_xvfb SCREEN LOG: starts Xvfb with a SCREEN such as 1024x768x24, its
# output in LOG; sets xvfb_pid and exports DISPLAY once the server takes
# clients. Xvfb picks a free display itself and names it on -displayfd only
# when it is ready, so two runs side by side never share one, and nobody
# connects to a display that is still starting or that another user's server
# (in another /tmp) already holds.
start_xvfb() {
  local screen=$1 log=$2 number_file i
  number_file=$(mktemp "${TMPDIR:-/tmp}/kr29-xvfb.XXXXXX")
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number_file" >"$log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 300; i++)); do
    if grep -q '^[0-9][0-9]*$' "$number_file"; then
      export DISPLAY=":$(cat "$number_file")"
      rm -f "$number_file"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  echo "Xvfb did not start:" >&2
  cat "$log" >&2
  return 1
}

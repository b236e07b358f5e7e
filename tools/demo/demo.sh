#!/usr/bin/env bash
# Launches the sample app with the agent, sends the tour's commands (tour/*.txt, in
# name order; tour/README tells the format) through
# the socket with the quobel CLI, prints each command and its reply, and
# stops the app.
set -uo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
quobel="$build/bin/quobel"
dir=$(mktemp -d /tmp/quobel-demo-XXXXXX)
sock="$dir/agent.sock"
cleanup() {
  "$quobel" stop --socket "$sock" >/dev/null 2>&1
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null
  [ -n "${hold_pid:-}" ] && kill "$hold_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # an interrupted demo cleans up too
ulimit -c 0 2>/dev/null || true  # the guards tour crashes the app on purpose

# Colours on a terminal only, and never with NO_COLOR set.
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ]; then
  bold=$'\033[1m' cyan=$'\033[36m' plain=$'\033[0m'
else
  bold="" cyan="" plain=""
fi
heading() { printf '\n%s%s%s\n' "$bold" "$*" "$plain"; }
step() { printf '%s%s%s%s\n' "$cyan" "$1" "$plain" "${2:-}"; }

# Prints text, a line longer than 700 characters (a reply of a whole screen) cut to its first 300 and its
# size.
shown() {
  local line bytes
  while IFS= read -r line || [ -n "$line" ]; do
    if [ ${#line} -le 700 ]; then
      printf '%s\n' "$line"
    else
      bytes=$(printf '%s' "$line" | wc -c)
      printf '%s… (%d bytes)\n' "${line:0:300}" "$bytes"
    fi
  done
}

env_args=()
# A local HTTP server for the app's network screen, on a free port.
if [ -x "$build/bin/quobel-demo-server" ]; then
  "$build/bin/quobel-demo-server" >"$dir/server.log" 2>&1 &
  server_pid=$!
  base=""
  for _ in $(seq 100); do
    base=$(sed -n 's/^base //p' "$dir/server.log" | head -n1)
    [ -n "$base" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -n "$base" ]; then
    env_args+=(--env "SAMPLE_BASE_URL=$base")
  else
    echo "demo server did not start:" >&2
    cat "$dir/server.log" >&2
  fi
fi

# A server that never answers, for a screen whose loads stay pending: "@HOLD" in a
# @launch line stands for its base URL.
hold=""
if [ -x "$build/bin/quobel-demo-server" ]; then
  "$build/bin/quobel-demo-server" --hold >"$dir/hold.log" 2>&1 &
  hold_pid=$!
  for _ in $(seq 100); do
    hold=$(sed -n 's/^base //p' "$dir/hold.log" | head -n1)
    [ -n "$hold" ] && break
    kill -0 "$hold_pid" 2>/dev/null || break
    sleep 0.05
  done
fi

launch() {  # launch [K=V ...]: (re)starts the app with the agent and these extra variables
  "$quobel" stop --socket "$sock" >/dev/null 2>&1
  local extra=()
  for kv in "$@"; do extra+=(--env "$kv"); done
  # The socket lives in the demo's own directory: a previous app of the tour that is still letting go of it
  # is replaced rather than waited for.
  "$quobel" launch --replace --socket "$sock" --home "$dir/home" "${env_args[@]}" "${extra[@]}" -- "$build/bin/quobel-sample-app"
}
launch || exit 1
echo

status=0
while IFS= read -r line || [ -n "$line" ]; do
  line=${line//@DIR/$dir}  # the demo's own directory, for files the app writes
  case "$line" in
    "" | "# "*) continue ;;
    "## "*) heading "${line#\#\# }"; continue ;;
    "@launch"*)
      read -ra vars <<<"${line#@launch}"
      vars=("${vars[@]//@HOLD/$hold}")
      step "\$ relaunch the app with ${vars[*]:-no extra variables}"
      launch "${vars[@]}" >/dev/null || { status=1; break; }
      continue ;;
    "@show "*)
      # @show FILE [TEXT]: waits, for at most 20 s, until FILE holds TEXT, then prints it.
      read -ra words <<<"${line#@show }"
      file=${words[0]}
      needle=${words[1]:-}
      step "\$ cat ${file#$dir/}"
      for _ in $(seq 200); do
        [ -f "$file" ] && { [ -z "$needle" ] || grep -q -- "$needle" "$file"; } && break
        sleep 0.1
      done
      if [ -f "$file" ] && { [ -z "$needle" ] || grep -q -- "$needle" "$file"; }; then shown <"$file"; else
        echo "gave up waiting for $needle in $file" >&2; status=1; fi
      continue ;;
    "@until "*)
      # @until TEXT COMMAND...: repeats the command quietly, for at most 10 s, until its reply holds TEXT.
      read -ra words <<<"${line#@until }"
      needle=${words[0]}
      step "\$ wait until \"${words[*]:1}\" answers with $needle"
      found=0
      for _ in $(seq 100); do
        reply=$("$quobel" --socket "$sock" -- "${words[@]:1}" 2>/dev/null)
        case "$reply" in *"$needle"*) found=1; break ;; esac
        sleep 0.1
      done
      [ $found -eq 1 ] || { echo "gave up waiting for $needle" >&2; status=1; }
      continue ;;
    "@together "*)
      # @together A | B ...: the commands sent at the same moment, each by a client of its own; the replies
      # are printed in the commands' order once all have answered.
      IFS='|' read -ra parts <<<"${line#@together }"
      pids=()
      for i in "${!parts[@]}"; do
        read -ra words <<<"${parts[$i]}"
        "$quobel" --socket "$sock" -- "${words[@]}" >"$dir/together.$i" 2>&1 &
        pids+=($!)
      done
      wait "${pids[@]}"
      for i in "${!parts[@]}"; do
        read -ra words <<<"${parts[$i]}"
        step "> ${words[*]}" " (at once)"
        shown <"$dir/together.$i"
      done
      continue ;;
    "@measure "*)
      # @measure FILE: "measure", summarised and drawn to FILE in BUILD_DIR/demo.
      out="$build/demo/${line#@measure }"
      mkdir -p "$build/demo"
      step "> measure (drawn to $out)"
      "$quobel" --socket "$sock" -- measure >"$dir/measure.json" && "$build/bin/quobel-measure-png" "$dir/measure.json" "$out" || status=1
      continue ;;
  esac
  step "> $line"
  # Words are passed as the CLI's own user would type them.
  read -ra words <<<"$line"
  "$quobel" --socket "$sock" -- "${words[@]}" >"$dir/reply"
  rc=$?
  shown <"$dir/reply"
  [ $rc -eq 2 ] && status=1
done < <(cat "$here"/tour/*.txt)
echo
echo "stopping the app"
"$quobel" stop --socket "$sock" >/dev/null 2>&1

# The same agent through quobel mcp, as an MCP client (a model's) reaches it.
heading "MCP: quobel mcp -- the sample app"
python3 -u "$here/mcp-demo.py" "$build" || status=1

# And through quobel webdriver, as a W3C WebDriver client's test suite reaches it: Selenium's Python
# bindings, Debian's python3-selenium, for Debian's own interpreter.
heading "WebDriver: quobel webdriver, driven by Selenium's Python bindings"
if /usr/bin/python3 -c "import selenium" 2>/dev/null; then
  /usr/bin/python3 -u "$here/webdriver-demo.py" "$build" || status=1
else
  echo "skipped: Debian's python3-selenium is not installed for /usr/bin/python3 (apt-get install python3-selenium)"
fi
printf '\nTo look at the screen in a browser: %s inspect -- %s (open the address it prints)\n' "$quobel" "$build/bin/quobel-sample-app"
exit $status

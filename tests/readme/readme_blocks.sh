#!/usr/bin/env bash
# Runs each block of README.md marked "<!-- runs as written: tests/readme -->" as a reader would type it:
# from a directory whose build/ is the build tree under test, with the CLI's default socket under an
# XDG_RUNTIME_DIR of the block's own. A block fails at its first command that exits nonzero.
# Usage: readme_blocks.sh README BUILD_DIR
set -uo pipefail
readme=${1:?usage: readme_blocks.sh README BUILD_DIR}
build=$(cd "${2:?usage: readme_blocks.sh README BUILD_DIR}" && pwd) || exit 1
work=$(mktemp -d /tmp/quobel-readme-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each marked block to work/block.N (its lines without their four blanks), and its README line to
# work/block.N.line; a marker with no indented block after it is an empty file.
awk -v out="$work/block." '
  /^<!-- runs as written: tests\/readme -->$/ { n++; marked = 1; started = 0; printf "" > (out n); print NR > (out n ".line"); next }
  marked && /^    / { started = 1; print substr($0, 5) > (out n); next }
  marked && /^$/ { if (started) print "" > (out n); next }
  { marked = 0 }
' "$readme"

blocks=$(ls "$work"/block.* 2>/dev/null | grep -c '/block\.[0-9]*$')
if [ "$blocks" -eq 0 ]; then
  echo "FAILED: no block of $readme is marked to run as written"
  exit 1
fi

failed=0
for ((i = 1; i <= blocks; i++)); do
  block="$work/block.$i"
  line=$(cat "$block.line")
  if [ ! -s "$block" ]; then
    echo "FAILED: the marker at $readme:$line has no indented block after it"
    failed=1
    continue
  fi
  dir="$work/run.$i"
  mkdir -p "$dir/tmp"
  mkdir -m 700 "$dir/xdg"
  ln -s "$build" "$dir/build"
  # The block's own shell, as a reader's would be but stopping at the first failure; every command it
  # runs has 90 s.
  (
    cd "$dir" || exit 1
    unset QUOBEL_AGENT_SOCKET QUOBEL_SIM_HOME
    export XDG_RUNTIME_DIR="$dir/xdg" TMPDIR="$dir/tmp"
    # Under the sanitizers the preloaded agent comes before their runtime in the load order.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    timeout 90 bash -e -o pipefail -c 'PS4="+ README line \$((LINENO + $1 + 1)): "; set -x; . "$0"' "$block" "$line"
  ) >"$dir/output" 2>&1
  rc=$?
  # Whatever the block left running ends, and the homes its launches made go with it.
  (cd "$dir" && XDG_RUNTIME_DIR="$dir/xdg" "$build/bin/quobel" stop >/dev/null 2>&1)
  sed -n 's|^home \(/tmp/quobel-home-[A-Za-z0-9]\{6\}\)$|\1|p' "$dir/output" | xargs -r rm -rf
  if [ $rc -ne 0 ]; then
    echo "FAILED: the block at $readme:$line exited $rc:"
    cat "$dir/output"
    failed=1
  else
    echo "ok: the block at $readme:$line"
  fi
done
exit $failed

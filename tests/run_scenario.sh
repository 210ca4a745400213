#!/usr/bin/env bash
# Runs one scenario through the real velmo executable and compares what came
# out with the expected files beside the script (tests/scenarios/README.md):
#   NAME.script   the script (required)
#   NAME.args     extra command-line arguments, one line (optional)
#   NAME.in/      the terminal directory's files before the run
#   NAME.status   the expected exit status (default 0)
#   NAME.screens  the expected --screens output, exactly
#   NAME.serial   the expected --serial-out bytes, exactly
#   NAME.out/     files the terminal directory must hold afterwards, byte for byte
#   NAME.absent   names (one a line) that must not exist afterwards
#   NAME.trace    lines that must appear in the trace in this order; a line
#                 that does not start with "t=" matches whatever the time is
#   NAME.stderr   texts (one a line) that standard error must contain
#
#   run_scenario.sh VELMO NAME.script               checks
#   run_scenario.sh --regenerate VELMO NAME.script  rewrites the expected files
#                                                   from this run instead
#
# Regenerating rewrites .status, .screens, .serial and the files under .out/
# from the run, and the .trace lines (each kept line takes its new time, a
# line no longer in the trace is dropped with a warning). .absent and .stderr
# are texts chosen by hand: they are only checked, with a warning. A scenario
# with no expected file yet gets .screens (when it dumps), .serial (when it
# sends), .status (when not 0) and .out/ with every file the directory holds.
set -u
regenerate=0
if [ "${1:-}" = --regenerate ]; then
  regenerate=1
  shift
fi
velmo=$1
script=$2
base=${script%.script}
name=$(basename "$base")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dir"
[ -d "$base.in" ] && cp -a "$base.in/." "$work/dir/"
args=()
[ -f "$base.args" ] && read -r -a args <"$base.args"
want=0
[ -f "$base.status" ] && want=$(tr -d ' \n' <"$base.status")

"$velmo" --dir "$work/dir" --script "$script" --screens "$work/screens" \
  --trace "$work/trace" --serial-out "$work/serial" "${args[@]}" \
  >"$work/stdout" 2>"$work/stderr" </dev/null
got=$?

# The expected trace lines found in the run's trace, in order, each as it
# now stands (with its new time when it had one). Lines not found go to
# standard error as "missing: LINE".
trace_lines() {
  awk -v want="$1" '
    { t[n++] = $0 }
    END {
      pos = 0
      while ((getline l < want) > 0) {
        if (l == "") continue
        timed = substr(l, 1, 2) == "t="
        e = l; sub(/^t=[0-9.]+ /, "", e)
        found = -1
        for (j = pos; j < n; j++) {
          line = t[j]; sub(/^t=[0-9.]+ /, "", line)
          if (line == e) { found = j; break }
        }
        if (found < 0) { print "missing: " l > "/dev/stderr"; continue }
        pos = found + 1
        line = t[found]
        if (!timed) sub(/^t=[0-9.]+ /, "", line)
        print line
      }
    }' "$work/trace"
}

if [ "$regenerate" = 1 ]; then
  warn() { echo "$name: $*" >&2; }
  fresh=1
  for x in status screens serial out trace absent stderr; do
    [ -e "$base.$x" ] && fresh=0
  done
  if [ -f "$base.status" ] || [ "$got" != 0 ]; then echo "$got" >"$base.status"; fi
  if [ -f "$base.screens" ] || { [ "$fresh" = 1 ] && [ -s "$work/screens" ]; }; then
    cp "$work/screens" "$base.screens"
  fi
  if [ -f "$base.serial" ] || { [ "$fresh" = 1 ] && [ -s "$work/serial" ]; }; then
    cp "$work/serial" "$base.serial"
  fi
  if [ "$fresh" = 1 ] && [ -n "$(ls -A "$work/dir")" ]; then
    mkdir -p "$base.out"
    cp -a "$work/dir/." "$base.out/"
  elif [ -d "$base.out" ]; then
    for f in "$base.out"/*; do
      [ -e "$f" ] || continue
      n=$(basename "$f")
      if [ -f "$work/dir/$n" ]; then
        cp "$work/dir/$n" "$f"
      else
        warn "$n is no longer written: removed from $name.out/"
        rm -f "$f"
      fi
    done
  fi
  if [ -f "$base.trace" ]; then
    trace_lines "$base.trace" >"$work/trace.new" 2>"$work/trace.missing"
    while IFS= read -r l; do warn "trace line dropped, $l"; done <"$work/trace.missing"
    cp "$work/trace.new" "$base.trace"
  fi
  if [ -f "$base.absent" ]; then
    while IFS= read -r n; do
      [ -n "$n" ] && [ -e "$work/dir/$n" ] && warn "$n exists after the run but $name.absent names it"
    done <"$base.absent"
  fi
  if [ -f "$base.stderr" ]; then
    while IFS= read -r t; do
      [ -n "$t" ] && ! grep -qF -- "$t" "$work/stderr" && warn "standard error no longer says: $t"
    done <"$base.stderr"
  fi
  exit 0
fi

fail=0
if [ "$got" != "$want" ]; then
  echo "exit status $got, expected $want"
  fail=1
fi
if [ -f "$base.screens" ] && ! diff -u "$base.screens" "$work/screens"; then
  echo "screens differ"
  fail=1
fi
if [ -f "$base.serial" ] && ! cmp "$base.serial" "$work/serial"; then
  echo "serial bytes differ; expected:"; od -An -c "$base.serial" | head -20
  echo "got:"; od -An -c "$work/serial" | head -20
  fail=1
fi
if [ -d "$base.out" ]; then
  for f in "$base.out"/*; do
    n=$(basename "$f")
    if [ ! -f "$work/dir/$n" ]; then
      echo "missing file $n"; fail=1
    elif ! cmp "$f" "$work/dir/$n"; then
      echo "file $n differs; got:"; od -An -c "$work/dir/$n" | head -20; fail=1
    fi
  done
fi
if [ -f "$base.absent" ]; then
  while IFS= read -r n; do
    [ -z "$n" ] && continue
    if [ -e "$work/dir/$n" ]; then echo "file $n should not exist"; fail=1; fi
  done <"$base.absent"
fi
if [ -f "$base.trace" ]; then
  if ! awk -v want="$base.trace" '
    BEGIN { n = 0; while ((getline l < want) > 0) if (l != "") e[n++] = l; i = 0 }
    {
      if (i >= n) next
      line = $0
      if (substr(e[i], 1, 2) != "t=") sub(/^t=[0-9.]+ /, "", line)
      if (line == e[i]) i++
    }
    END { if (i < n) { print "trace line not found (in order): " e[i]; exit 1 } }
  ' "$work/trace"; then
    fail=1
  fi
fi
if [ -f "$base.stderr" ]; then
  while IFS= read -r t; do
    [ -z "$t" ] && continue
    if ! grep -qF -- "$t" "$work/stderr"; then echo "stderr lacks: $t"; fail=1; fi
  done <"$base.stderr"
fi
if [ "$fail" != 0 ]; then
  echo "--- stderr"; cat "$work/stderr"
  echo "(to take this run as the new expectation: scripts/regenerate $name, then review git diff)"
  exit 1
fi
exit 0

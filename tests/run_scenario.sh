#!/usr/bin/env bash
# Runs one scenario through the real velmo executable and compares what came
# out with the expected files beside the script:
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
set -u
velmo=$1
script=$2
base=${script%.script}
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
  exit 1
fi
exit 0

#!/usr/bin/env bash
# The program logic may include only its own folders, the platform seams and
# the standard library: never the simulator or the PC side.
cd "$1" || exit 2
bad=$(grep -n -E '^\s*#\s*include\s*"' shell/* terminal/* input/* store/* acquisition/* download/* tools/* 2>/dev/null |
  grep -v -E '"(platform|shell|terminal|input|store|acquisition|download|tools)/')
if [ -n "$bad" ]; then
  echo "the program logic reaches past the platform seams:"
  echo "$bad"
  exit 1
fi
echo "logic includes: platform seams only"

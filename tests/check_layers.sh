#!/usr/bin/env bash
# The layers of the code and what each may include. The build already gives
# each library only the include directories of what it may use
# (cmake/layers.cmake), so most wrong includes fail to compile; this check
# reads every include line, "..." and <...> alike, for what the compiler
# cannot see: a path through "..", and a folder that a library's view lets
# in for another folder's sake.
#   the program logic      its own folders and the platform seams
#   platform/              itself
#   common/                itself (small pieces both PC programs share)
#   serial/                itself and common/ (no simulator, no PC front end)
#   receiver/              itself, serial/, common/ and the character table
#                          platform/cp437.h: never the logic, the simulator or host/
#   vi630/                 itself, platform/ (the seams it serves) and serial/
#   host/                  itself, vi630/, platform/, serial/, common/, the
#                          version header and shell/ (the program's entry)
#   app/velmo.cpp,         host/
#   app/velmo_interactive.cpp
#   app/velmo_receive.cpp  receiver/, serial/, common/ and the version header
#   app/logic_probe.cpp    platform/ and shell/ (the logic and its seams alone)
# Together with the links (the logic probe links the logic alone, velmo-receive
# links the receiver, the serial lines, SQLite, nettle and cpp-httplib alone)
# this proves the layering.
cd "$1" || exit 2
fail=0
# The folders of the project: an include naming one of them is the
# project's, whatever its brackets; any other <...> is a system header.
project='(platform|shell|terminal|input|store|acquisition|download|tools|vi630|host|serial|common|receiver|app|tests|bench)/'
check() {  # NAME ALLOWED-REGEX FILE...
  local name=$1 allowed=$2
  shift 2
  local lines bad
  lines=$(grep -H -n -E '^\s*#\s*include\s*["<]' "$@" 2>/dev/null)
  bad=$({ grep -E '\.\./' <<<"$lines"
        grep -E "#\s*include\s*\"" <<<"$lines" | grep -v -E "#\s*include\s*\"($allowed)" |
          grep -E "\"[^\"]*/"
        grep -E "#\s*include\s*<$project" <<<"$lines" | grep -v -E "<($allowed)"; } | sort -u)
  if [ -n "$bad" ]; then
    echo "$name reaches past its layer:"
    echo "$bad"
    fail=1
  else
    echo "$name: includes within its layer"
  fi
}
check "the program logic" '(platform|shell|terminal|input|store|acquisition|download|tools)/' \
  shell/* terminal/* input/* store/* acquisition/* download/* tools/*
check "platform/" 'platform/' platform/*
check "common/" 'common/' common/*
check "serial/" '(serial|common)/' serial/*
check "receiver/" '(receiver|serial|common)/|platform/cp437\.h[">]' receiver/*
check "vi630/" '(vi630|platform|serial)/' vi630/*
check "host/" '(host|vi630|platform|serial|common|shell)/|velmo_version\.h"' host/*
check "app/velmo.cpp" 'host/' app/velmo.cpp
check "app/velmo_interactive.cpp" 'host/' app/velmo_interactive.cpp
check "app/velmo_receive.cpp" '(receiver|serial|common)/|velmo_version\.h"' app/velmo_receive.cpp
check "app/logic_probe.cpp" '(platform|shell)/' app/logic_probe.cpp
# Every source file of the programs is in one of the groups above: a new
# folder or a new main must be given its layer here (tests, benchmarks and
# tools see the whole tree).
checked='^(shell|terminal|input|store|acquisition|download|tools|platform|common|serial|receiver|vi630|host)/|^app/(velmo|velmo_interactive|velmo_receive|logic_probe)\.cpp$'
unchecked=$(find . \( -path ./tests -o -path ./bench -o -path './build*' -o -path ./.git \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.hpp' \) -print |
  sed 's|^\./||' | grep -v -E "$checked" | sort)
if [ -n "$unchecked" ]; then
  echo "source files in no layer of this check:"
  echo "$unchecked"
  fail=1
else
  echo "every source file of the programs is in a layer"
fi
exit $fail

#!/usr/bin/env bash
# The layers of the code and what each may include ("..." includes only;
# system headers are free):
#   the program logic      its own folders and the platform seams
#   serial/                itself (no simulator, no PC front end)
#   receiver/              itself, serial/ and the character table
#                          platform/cp437.h: never the logic, the simulator or host/
#   app/velmo_receive.cpp  receiver/, serial/ and the version header
#   vi630/                 itself, platform/ (the seams it serves) and serial/
#   host/                  itself, vi630/, platform/, serial/, common/, the
#                          version header and shell/ (the program's entry)
# Together with the links (the logic probe links the logic alone,
# velmo-receive links the receiver, the serial lines and SQLite alone) this
# proves the layering.
cd "$1" || exit 2
fail=0
check() {  # NAME ALLOWED-REGEX FILE...
  local name=$1 allowed=$2
  shift 2
  local bad
  bad=$(grep -n -E '^\s*#\s*include\s*"' "$@" 2>/dev/null | grep -v -E "\"($allowed)")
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
check "serial/" 'serial/' serial/*
check "receiver/" 'receiver/|serial/|platform/cp437\.h"' receiver/*
check "app/velmo_receive.cpp" 'receiver/|serial/|velmo_version\.h"' app/velmo_receive.cpp
check "vi630/" '(vi630|platform|serial)/' vi630/*
check "host/" '(host|vi630|platform|serial|common|shell)/|velmo_version\.h"' host/*
exit $fail

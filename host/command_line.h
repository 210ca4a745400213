// The full reader of the velmo command line (CLI11): every form its options
// may take, --help, --version and the usage errors. It lives in
// velmo-interactive alone, so that a headless velmo neither carries CLI11
// nor sets up the C++ streams and locale it needs (about a tenth of a
// start); velmo hands it every command line its plain reader does not take.
#pragma once
#include "host/velmo_options.h"

namespace host {

int ParseCommandLine(int argc, char** argv, Options* o);

}  // namespace host

#pragma once

namespace host {
// The velmo command: options, headless or interactive run, exit status.
int VelmoCommand(int argc, char** argv);
}

#pragma once

namespace host {
// The velmo command: options, headless or interactive run, exit status.
int ComandoVelmo(int argc, char** argv);
}

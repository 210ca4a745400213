#include "host/velmo_command.h"

// Headless runs here; an interactive one goes to velmo-interactive.
int main(int argc, char** argv) { return host::VelmoCommand(argc, argv); }

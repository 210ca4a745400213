/*
 * Hands the command line to host::VelmoCommand and returns its result as the exit status.
 */
#include "host/velmo_command.h"

int main(int argc, char** argv) { return host::VelmoCommand(argc, argv); }

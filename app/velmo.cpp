#include "host/velmo_command.h"

int main(int argc, char** argv) { return host::ComandoVelmo(argc, argv); }

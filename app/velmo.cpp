#include "host/comando_velmo.h"

int main(int argc, char** argv) { return host::ComandoVelmo(argc, argv); }

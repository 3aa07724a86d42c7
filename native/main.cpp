/*
 * Passes the arguments on and returns run's result as exit status.
 */
#include "startup.h"

int main(int argc, char** argv) { return lumivane::run(argc, argv); }

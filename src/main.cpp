/*
 * Program entry point: all of the program's work happens inside tessaly::lib::run.
 */
#include "lib/start.h"

int main() { tessaly::lib::run(); }

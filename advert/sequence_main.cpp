// The program's entry point: no arguments are read.
#include "advert/sequence.h"
#include "console/text_console.h"

int main() { runAdvert(startProgram()); }

// KESUStart: opens KESULauncher beside it and exits. Arguments are ignored.
#include "starter/Starter.h"

int main() { return starter::StarterMain(); }

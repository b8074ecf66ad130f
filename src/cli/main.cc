// main.cc - the kwo executable. Everything it does is in CLI_main (command_line.cc), which
// lives in the program library so that tests can link the same code.
#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  PLATFORM_systemArguments(&argc, &argv);
  return CLI_main(argc, argv);
}

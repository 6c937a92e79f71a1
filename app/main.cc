#include "app/program.h"
#include "platform/host/host_machine.h"

int main(int argc, char** argv) {
  auto machine = zarnel::platform::host::MakeHostMachine(argc, argv);
  if (!machine) return 1;
  return zarnel::app::RunProgram(*machine);
}

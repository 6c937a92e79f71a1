#include "driver/file_batch.h"

#include "platform/runtime.h"

namespace zarnel::driver {

// Interim: the batch lands with the file conversion; until then no names
// means the usual message.
void RunFileBatch(const platform::CountedText<255>&, ConversionRoutine) {
  platform::TextStream& out = platform::Rt().output;
  platform::WriteLine(out, "No filename(s) supplied\a");
  platform::WriteLine(out, "Try using with no arguments for help");
  platform::CheckIo();
  platform::Halt(1);
}

}  // namespace zarnel::driver

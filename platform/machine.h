#ifndef ZARNEL_PLATFORM_MACHINE_H_
#define ZARNEL_PLATFORM_MACHINE_H_

#include <cstddef>

#include "platform/dos_services.h"
#include "platform/screen_keyboard.h"

namespace zarnel::platform {

// The world a run of the program is given: DOS, the screen and keyboard,
// and the size of the heap.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual DosServices& Dos() = 0;
  virtual ScreenKeyboard& Screen() = 0;
  virtual size_t HeapSize() = 0;
};

// The machine's halves in the run in progress (see RunGuarded).
DosServices& Dos();
ScreenKeyboard& Screen();

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_MACHINE_H_

#include "platform/stay_loaded.h"

#include <windows.h>

namespace brevlon::stay_loaded {

void pin_library() {
  // Pinning takes no count a FreeLibrary could give back. Should it fail,
  // the host's own reference still holds the DLL, as before.
  HMODULE module = nullptr;
  static_cast<void>(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                       reinterpret_cast<LPCWSTR>(&pin_library), &module));
}

}  // namespace brevlon::stay_loaded

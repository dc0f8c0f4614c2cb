#include "platform/stay_loaded.h"

namespace brevlon::stay_loaded {

// libbrevlon.so is linked with -z nodelete (lib/c_interface/CMakeLists.txt).
void pin_library() {}

}  // namespace brevlon::stay_loaded

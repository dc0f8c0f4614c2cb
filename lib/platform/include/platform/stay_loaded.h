// Keeps the library in the process for good once it runs clients: its
// threads may run at any time until the process ends, so a host's dlclose
// or FreeLibrary must never unmap their code.
#pragma once

namespace brevlon::stay_loaded {

// Marks the module that holds this code as never to be unloaded. On Linux
// the shared library is linked with "nodelete", which does the same from
// its first load, so this does nothing there.
void pin_library();

}  // namespace brevlon::stay_loaded

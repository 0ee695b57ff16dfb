#include "lightcurve/scan.hpp"

// Set from the project's CMake version by src/lightcurve/CMakeLists.txt.
#ifndef VELKSTAN_VERSION
#error "VELKSTAN_VERSION must be defined by the build"
#endif

namespace velkstan::lightcurve {

const char* version() { return VELKSTAN_VERSION; }

}  // namespace velkstan::lightcurve

#include "lightcurve/scan.hpp"

// The project's version, generated from project(VERSION) in the top CMakeLists.txt.
#include "velkstan/version.hpp"

namespace velkstan::lightcurve {

const char* version() { return VELKSTAN_VERSION; }

}  // namespace velkstan::lightcurve

#include "analysis/velk1.hpp"

namespace velkstan {

int runProgram(int, char**) { return 0; }

}  // namespace velkstan

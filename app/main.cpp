// The process: hands the argument vector and the environment to the run and
// returns its exit status.
#include "analysis/velk1.hpp"

int main(int argc, char** argv) { return velkstan::runProgram(argc, argv); }

// The run driver: the dialogue, the loading, the scan and the summary in their
// fixed order. Knows nothing of bytes or file handles beyond unit numbers.
#pragma once

namespace velkstan {

/// Runs the whole program and returns the process exit status: 0 after the
/// closing message, 1 after a failure report, 255 after a fatal fault.
int runProgram(int argc, char** argv);

}  // namespace velkstan

// The processors this process may run on: the one place that asks the
// system. The search core takes a processor count from its caller and reads
// none; the faces (the dialogue, velkstan-scan, the installed library) ask here.
#pragma once

namespace velkstan {

/// The processors this process may run on (its affinity mask), else the
/// hardware's count; at least 1.
int availableProcessors();

}  // namespace velkstan

#include "scan/summary_output.hpp"

#include "scan/progress.hpp"

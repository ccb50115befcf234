// A flow source using base, listed before it, and its own subfolder: allowed.
#include "lib/base/state.hpp"
#include "lib/flow/start.hpp"

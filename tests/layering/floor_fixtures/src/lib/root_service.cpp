// A root source may include any subfolder.
#include "lib/base/state.hpp"
#include "lib/flow/start.hpp"

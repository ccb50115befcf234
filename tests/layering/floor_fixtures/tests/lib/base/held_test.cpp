// Tests are not held to floors.
#include "lib/flow/start.hpp"

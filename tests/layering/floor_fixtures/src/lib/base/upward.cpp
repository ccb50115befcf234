// A base source reaching up into flow: the check must name it.
#include "lib/base/state.hpp"
#include "lib/flow/start.hpp"

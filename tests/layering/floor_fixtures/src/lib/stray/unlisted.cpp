// A file in a subfolder the floor list does not name.
#include "lib/base/state.hpp"

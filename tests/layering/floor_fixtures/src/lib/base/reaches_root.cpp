// A base source including the feature's root, which sits above every subfolder.
#include "lib/service.hpp"

#include "settings/remote_settings.hpp"

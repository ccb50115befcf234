#include "language_services/language_service_request_result.hpp"

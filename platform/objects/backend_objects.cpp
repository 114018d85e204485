/*
 * Defines the interface's virtual destructor out of line, inside the library.
 */
#include "backend_objects.h"

BackendObjects::~BackendObjects() = default;

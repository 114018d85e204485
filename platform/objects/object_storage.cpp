/*
 * Defines the interface's virtual destructor out of line, inside the library.
 */
#include "object_storage.h"

ObjectStorage::~ObjectStorage() = default;

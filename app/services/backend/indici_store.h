#pragma once
// The fields the app's services filter or order on, by collection, handed to
// the store before it opens so every collection is made with its indexes.
#include "app_export.h"

// Safe to call more than once: the store keeps each field once.
VT_APP_EXPORT void registraIndiciStore();

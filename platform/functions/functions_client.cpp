/*
 * Defines the callable client's virtual destructor outside its header.
 */
#include "functions_client.h"

FunctionsClient::~FunctionsClient() = default;

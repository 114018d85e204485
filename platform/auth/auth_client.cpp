/*
 * Defines both interfaces' virtual destructors once, outside the header.
 */
#include "auth_client.h"

AuthClient::~AuthClient() = default;
GoogleSignIn::~GoogleSignIn() = default;

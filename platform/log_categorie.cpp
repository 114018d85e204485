/*
 * Defines the accessor functions behind the platform's logging categories, with information as the
 * lowest level enabled by default.
 */
#include "platform/log_categorie.h"

Q_LOGGING_CATEGORY(lcAuth, "vantoro.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBackend, "vantoro.backend", QtInfoMsg)
Q_LOGGING_CATEGORY(lcObjects, "vantoro.objects", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "vantoro.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServer, "vantoro.server", QtInfoMsg)
Q_LOGGING_CATEGORY(lcErrori, "vantoro.errori", QtInfoMsg)

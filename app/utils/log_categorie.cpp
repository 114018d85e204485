/*
 * Defines the functions that hand out the app's logging categories, each letting information and
 * warnings through by default but not debug messages.
 */
#include "utils/log_categorie.h"

// The quoted name is what logging rules match, so changing it stops existing rules from applying.
Q_LOGGING_CATEGORY(lcAccesso, "vantoro.accesso", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAnagrafica, "vantoro.anagrafica", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCassa, "vantoro.cassa", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCommercialista, "vantoro.commercialista", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCruscotto, "vantoro.cruscotto", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFatture, "vantoro.fatture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFisco, "vantoro.fisco", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProfilo, "vantoro.profilo", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTasse, "vantoro.tasse", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPartner, "vantoro.partner", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAvvio, "vantoro.avvio", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "vantoro.ui", QtInfoMsg)

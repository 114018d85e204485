#pragma once
// The log of each area of the app under its own category, so that one area's
// messages can be turned on alone:
//   QT_LOGGING_RULES="vantoro.fatture.debug=true"
// Debug messages are off by default, information and warnings on.
#include "app_export.h"

#include "platform/log_categorie.h"

#include <QLoggingCategory>

// Declared as Q_DECLARE_LOGGING_CATEGORY does, exported from the library.
VT_APP_EXPORT const QLoggingCategory &lcAccesso();
VT_APP_EXPORT const QLoggingCategory &lcAnagrafica();
VT_APP_EXPORT const QLoggingCategory &lcCassa();
VT_APP_EXPORT const QLoggingCategory &lcCommercialista();
VT_APP_EXPORT const QLoggingCategory &lcCruscotto();
VT_APP_EXPORT const QLoggingCategory &lcFatture();
VT_APP_EXPORT const QLoggingCategory &lcFisco();
VT_APP_EXPORT const QLoggingCategory &lcProfilo();
VT_APP_EXPORT const QLoggingCategory &lcTasse();
// The partners' offers and links, shown from several areas.
VT_APP_EXPORT const QLoggingCategory &lcPartner();
// The start of the program and its window.
VT_APP_EXPORT const QLoggingCategory &lcAvvio();
// The kit and the theme: pages, icons, fonts.
VT_APP_EXPORT const QLoggingCategory &lcUi();

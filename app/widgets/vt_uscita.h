#pragma once
// Pages that may hold unsaved work: the back arrow of a page (VtTestataPagina)
// first asks the page's guard and pops the page only when it answers true.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

// Installs the guard on the page or on a widget inside it (the last one
// installed inside a page answers); it lives as long as dentro.
VT_APP_EXPORT void vtProteggiUscita(QWidget *dentro, std::function<QCoro::Task<bool>()> puoUscire);
// Whether the page may be left: its guard's answer, true without a guard.
VT_APP_EXPORT QCoro::Task<bool> vtPuoUscire(QPointer<QWidget> pagina);

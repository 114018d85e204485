#pragma once
// Helpers for the lists the screens rebuild on each change.
#include "app_export.h"

#include <QString>

class QBoxLayout;

// Empties the layout. Its widgets are hidden and deleted later: the row that
// was tapped may be the one asking for the rebuild.
VT_APP_EXPORT void vtSvuotaLista(QBoxLayout *lista);

// The list while its data is on the way: a spinner named `nome`, a little
// above the middle.
VT_APP_EXPORT void vtListaInAttesa(QBoxLayout *lista, const QString &nome);

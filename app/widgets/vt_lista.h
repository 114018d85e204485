#pragma once
// Helpers for the lists and views the screens rebuild on each change.
#include "app_export.h"

#include <QString>

class QBoxLayout;
class QVBoxLayout;
class QWidget;

// Hides w, takes it out of findChild's reach at once and deletes it later:
// it may hold the button whose click is running now.
VT_APP_EXPORT void vtScarta(QWidget *w);

// Empties the layout; its widgets go through vtScarta (the row that was
// tapped may be the one asking for the rebuild).
VT_APP_EXPORT void vtSvuotaLista(QBoxLayout *lista);

// Shows nuovo in layout in place of vecchio (none the first time), which goes
// through vtScarta.
VT_APP_EXPORT void vtCambiaVista(QBoxLayout *layout, QWidget *vecchio, QWidget *nuovo);

// Lays schermata out as a page of the shell under the heading titolo (named
// nomeTestata), with one view at a time scrolling under it (vtCambiaVista):
// answers the layout that holds the view.
VT_APP_EXPORT QVBoxLayout *vtCorniceConViste(QWidget *schermata, const QString &titolo, const QString &nomeTestata);

// A page's view while its data is on the way: a spinner in the middle.
VT_APP_EXPORT QWidget *vtVistaInAttesa(const QString &nome);

// The list while its data is on the way: a spinner named `nome`, a little
// above the middle.
VT_APP_EXPORT void vtListaInAttesa(QBoxLayout *lista, const QString &nome);

#pragma once
// What a second instance shows when another one holds the data folder: a
// small window in the app's own theme with the message and "OK"; closing it
// ends the program (the last window closes).
#include <QString>

class QWidget;

// The window, shown; it deletes itself when closed.
QWidget *mostraGiaAperto(const QString &messaggio);

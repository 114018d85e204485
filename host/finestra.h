#pragma once
// The main window opens with the frame it had when it last closed (size,
// place, maximised or not; Qt keeps it on a screen that is still there);
// the first time, or when the saved frame cannot be read, it keeps the one
// App gives it.
#include <QString>

class QObject;

// Where the frame is kept, in the application's settings.
inline const QString kChiaveFrameFinestra = QStringLiteral("finestra/frame");

// Watches the application's windows from now on; the watcher (answered)
// lives with app, and deleting it ends the watch.
QObject *ricordaFrameFinestra(QObject *app);

#pragma once
// One program per data folder, and a second start that brings the running
// window to the front instead of an error: the program holding the folder
// listens on a local socket in the user's private runtime folder; a second
// start connects, asks it to show itself and ends.
#include <QString>

class QLocalServer;
class QObject;

namespace istanza_unica {

// The socket's path for this data folder (private to the user).
QString percorsoSocket(const QString &dataDir);

// Listens for the requests of later starts; the server lives with parent.
// Called only by the program that holds the data folder.
QLocalServer *ascolta(const QString &dataDir, QObject *parent);

// Asks the program holding the folder to bring its window to the front;
// true when it answered that it did, within attesaMs.
bool chiediDiMostrarsi(const QString &dataDir, int attesaMs = 3000);

} // namespace istanza_unica

#pragma once
// One program per data folder, and a second start that brings the running
// window to the front instead of an error: the program holding the folder
// listens on a local socket in the user's private runtime folder; a second
// start connects, asks it to show itself and ends.
#include <QCoro/QCoroTask>
#include <QString>

class QLocalServer;
class QObject;

namespace istanza_unica {

// The socket's path for this data folder (private to the user).
QString percorsoSocket(const QString &dataDir);

// Listens for the requests of later starts; the server lives with parent.
// Called only by the program that holds the data folder.
QLocalServer *ascolta(const QString &dataDir, QObject *parent);

// A second start may come while the first holds the folder but does not
// listen yet: it tries again every kPassoMs for up to kPazienzaMs.
constexpr qint64 kPazienzaMs = 5000;
constexpr qint64 kPassoMs = 100;
constexpr qint64 kAttesaRispostaMs = 3000;

enum class Risposta { Mostrata, NessunoInAscolto, NonRisponde };

// One request, without blocking the event loop: the window came to the
// front, nobody listens, or the listener did not answer within attesaMs.
QCoro::Task<Risposta> chiedi(QString dataDir, qint64 attesaMs = kAttesaRispostaMs);

// Asks the program holding the folder to bring its window to the front,
// trying again while nobody listens, up to pazienzaMs; true when it
// answered that it did. All waits are on the injectable clock.
QCoro::Task<bool> chiediDiMostrarsi(QString dataDir, qint64 pazienzaMs = kPazienzaMs,
                                    qint64 attesaMs = kAttesaRispostaMs);

} // namespace istanza_unica

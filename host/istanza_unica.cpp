#include "istanza_unica.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

namespace istanza_unica {
namespace {

const QByteArray kRichiestaMostra = "mostra\n";
const QByteArray kRispostaFatto = "ok\n";

// The program's windows to the front: a minimised one comes back first.
void mostraFinestre()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() && !w->isMinimized())
            continue;
        if (w->windowType() != Qt::Window)
            continue;
        if (w->isMinimized())
            w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

} // namespace

QString percorsoSocket(const QString &dataDir)
{
    const QByteArray impronta =
        QCryptographicHash::hash(QDir(dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    // The runtime folder is the user's alone (0700); without one, the data
    // folder, which the program keeps private too.
    QString cartella = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (cartella.isEmpty())
        cartella = dataDir;
    return cartella + QStringLiteral("/vantoro-") + QString::fromLatin1(impronta) + QStringLiteral(".sock");
}

QLocalServer *ascolta(const QString &dataDir, QObject *parent)
{
    const QString percorso = percorsoSocket(dataDir);
    // Whoever holds the data folder owns the name: a socket left by a program
    // that died is stale.
    QLocalServer::removeServer(percorso);
    auto *server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(percorso)) {
        qWarning().noquote() << "[avvio] un secondo avvio non potrà richiamare questa finestra:"
                             << server->errorString();
        return server;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *s = server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [s] {
                // One fixed request; anything else is dropped unanswered.
                if (s->bytesAvailable() > 64) {
                    s->abort();
                    return;
                }
                if (!s->canReadLine())
                    return;
                if (s->readLine() != kRichiestaMostra) {
                    s->abort();
                    return;
                }
                qInfo().noquote() << "[avvio] un secondo avvio: finestra in primo piano";
                mostraFinestre();
                s->write(kRispostaFatto);
                s->flush();
                s->disconnectFromServer();
            });
        }
    });
    return server;
}

bool chiediDiMostrarsi(const QString &dataDir, int attesaMs)
{
    QLocalSocket s;
    s.connectToServer(percorsoSocket(dataDir));
    if (!s.waitForConnected(attesaMs))
        return false;
    s.write(kRichiestaMostra);
    if (!s.waitForBytesWritten(attesaMs))
        return false;
    QByteArray risposta;
    while (!risposta.contains('\n') && risposta.size() <= 64) {
        if (!s.bytesAvailable() && !s.waitForReadyRead(attesaMs))
            break;
        risposta += s.readAll();
    }
    return risposta == kRispostaFatto;
}

} // namespace istanza_unica

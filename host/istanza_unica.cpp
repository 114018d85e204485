#include "istanza_unica.h"

#include "clock.h"
#include "utils/log_categorie.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#include <memory>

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
        qCWarning(lcAvvio).noquote() << "un secondo avvio non potrà richiamare questa finestra:"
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
                qCInfo(lcAvvio).noquote() << "un secondo avvio: finestra in primo piano";
                mostraFinestre();
                s->write(kRispostaFatto);
                s->flush();
                s->disconnectFromServer();
            });
        }
    });
    return server;
}

namespace {

// The answer line, or what came before the connection closed.
QCoro::Task<QByteArray> rispostaIstanza(std::shared_ptr<QLocalSocket> s)
{
    QByteArray risposta;
    while (true) {
        risposta += s->readAll();
        if (risposta.contains('\n') || risposta.size() > 64 || s->state() != QLocalSocket::ConnectedState)
            co_return risposta;
        co_await qCoro(s.get(), &QLocalSocket::readyRead);
    }
}

} // namespace

QCoro::Task<Risposta> chiedi(QString dataDir, qint64 attesaMs)
{
    auto s = std::make_shared<QLocalSocket>();
    // A local connection is made or refused at once; one still pending
    // counts as nobody listening yet.
    s->connectToServer(percorsoSocket(dataDir));
    if (s->state() != QLocalSocket::ConnectedState) {
        s->abort();
        co_return Risposta::NessunoInAscolto;
    }
    // A closed connection wakes the reader too.
    QObject::connect(s.get(), &QLocalSocket::disconnected, s.get(), &QLocalSocket::readyRead);
    s->write(kRichiestaMostra);
    s->flush();
    QByteArray risposta;
    try {
        risposta = co_await withTimeout(rispostaIstanza(s), attesaMs, QStringLiteral("istanza"));
    } catch (const TimeoutException &) {
        s->abort();
        co_return Risposta::NonRisponde;
    }
    co_return risposta == kRispostaFatto ? Risposta::Mostrata : Risposta::NonRisponde;
}

QCoro::Task<bool> chiediDiMostrarsi(QString dataDir, qint64 pazienzaMs, qint64 attesaMs)
{
    for (qint64 atteso = 0;; atteso += kPassoMs) {
        const Risposta r = co_await chiedi(dataDir, attesaMs);
        if (r != Risposta::NessunoInAscolto)
            co_return r == Risposta::Mostrata;
        if (atteso >= pazienzaMs)
            co_return false;
        co_await Clock::delay(kPassoMs);
    }
}

} // namespace istanza_unica

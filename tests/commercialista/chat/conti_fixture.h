#pragma once
// Three accounts on one embedded store: a client, an accountant and an
// outsider. The App (store, callFn) acts as whoever entra() signed in last;
// each account also has its own backend session, as if from its own
// machine, so a test can call a callable as one party while the App stays
// signed in as another.
#include "platform_fixture.h"

#include <QVariant>

#include <memory>

namespace vt_test {

struct Conto {
    QString uid;
    QString email;
    QString nome;
    QString token; // its latest ID token
    std::shared_ptr<LocalFunctionsEngine> backend;
};

// An authentication client fixed on one user, handing over *token.
std::shared_ptr<AuthClient> sessioneFissa(AuthUser user, const QString *token);

class ContiFixture {
public:
    // collega: the client invites and the accountant claims, so the two are
    // linked with a thread (dmId) when the fixture is ready; the App is then
    // signed in as the client.
    explicit ContiFixture(bool collega = true);

    // Signs the App in as that account (and refreshes its token).
    void entra(Conto &conto);
    // A callable as that account, from its own session: the result, or
    // throws like any call.
    QVariant chiama(const Conto &conto, const QString &nome, const QVariantMap &dati = {});
    // The same, answering "ok" or the failure's code.
    QString esito(const Conto &conto, const QString &nome, const QVariantMap &dati = {});
    // The same as a task ("ok" or the code), for calls that wait on the clock.
    static QCoro::Task<QString> esitoInAttesa(std::shared_ptr<LocalFunctionsEngine> backend, QString nome,
                                              QVariantMap dati);
    // The client mints a code; answers it.
    QString invita(const Conto &da);

    PlatformFixture fx;
    Conto cliente;
    Conto commercialista;
    Conto estraneo;
    QString dmId;
    QString codice; // the code the accountant claimed

private:
    void crea(Conto &conto, const QString &email, const QString &nome);
};

} // namespace vt_test

// An account that reaches its quota on the shared server while it issues an
// invoice, wherever the space runs out: the user reads that the account's
// space on the shared server is full and to ask the administrator (never
// this computer's full disk); the invoice is not lost nor its number given
// to another one; once the administrator raises the quota (the README's
// command) the retry issues it, and the numbers run on with no gap.
#include "emissione_di_prova.h"
#include "pg_test_cluster.h"
#include "test_await.h"
#include "test_registry.h"

#include "auth/local_auth_engine.h"
#include "error.h"
#include "functions/local_functions_engine.h"
#include "models/fattura_payload.h"
#include "platform.h"
#include "services/fatture/registrazioni_sospese.h"
#include "store/document_store.h"
#include "store/pg/pg_functions_engine.h"
#include "store/pg/pg_object_storage.h"
#include "store/pg/pg_store_engine.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

constexpr int kAnno = 2026;

DatiEmissione quotaDati(int numero)
{
    return vt_test::emissioneDiProva(numero, kAnno);
}

// The sandbox issues, then the quota is reached before the register entry.
QCoro::Task<QVariantMap> quotaDopoIlSandbox(std::function<void()> riempi, QVariantMap payload, QString attivita,
                                            QStringList ammesse)
{
    const registrazioni_sospese::Crea crea = registrazioni_sospese::creaPredefinita();
    const QVariantMap risposta = co_await crea(std::move(payload), std::move(attivita), std::move(ammesse));
    riempi();
    co_return risposta;
}

} // namespace

class PgQuotaFatturaTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<LocalAuthEngine> m_auth;
    QString m_uid;
    QString m_db;
    std::shared_ptr<PgConnection> m_conn;
    std::shared_ptr<PgStoreEngine> m_store;

    PgTestCluster &cluster() { return PgTestCluster::instance(); }
    QString one(const QString &sql) { return cluster().superuser(m_db, sql).value(0); }

    // The account's quota set to what it stores now: any growth is refused.
    void riempi()
    {
        cluster().superuser(m_db, QStringLiteral("UPDATE vt.settings SET value = coalesce((SELECT bytes FROM vt.usage "
                                                 "WHERE tenant = '%1'), 0)::text WHERE key = 'object_quota_bytes'")
                                      .arg(m_uid));
    }
    // What the README tells the administrator to run.
    void alzaLaQuota()
    {
        cluster().superuser(
            m_db, QStringLiteral("UPDATE vt.settings SET value = '5368709120' WHERE key = 'object_quota_bytes';"));
    }

    int contatore()
    {
        return one(QStringLiteral("SELECT data ->> 'progressivo' FROM vt.docs WHERE parent = 'users/%1/meta' AND "
                                  "name = 'fatture_%2'")
                       .arg(m_uid)
                       .arg(kAnno))
            .toInt();
    }
    QStringList sospese()
    {
        return cluster().superuser(m_db, QStringLiteral("SELECT data ->> 'numero' FROM vt.docs WHERE parent = "
                                                        "'users/%1/registrazioni_sospese' ORDER BY 1")
                                             .arg(m_uid));
    }
    QStringList emesse()
    {
        return cluster().superuser(m_db, QStringLiteral("SELECT data ->> 'numero' FROM vt.docs WHERE parent = "
                                                        "'users/%1/fatture_emesse' ORDER BY (data ->> 'numero')::int")
                                             .arg(m_uid));
    }

    static QCoro::Task<DatiEmissione> prenota(QString uid)
    {
        const std::function<DatiEmissione(int)> prepara = [](int n) { return quotaDati(n); };
        const DatiEmissione d =
            co_await registrazioni_sospese::prenota(uid, QStringLiteral("fatture"), kAnno, 1, prepara);
        co_return d;
    }

    // What the user reads: the shared server's space, and who can raise it.
    static bool serverPieno(const QString &testo)
    {
        return testo.contains(QStringLiteral("server condiviso")) && testo.contains(QStringLiteral("esaurit")) &&
               testo.contains(QStringLiteral("amministratore")) && !testo.contains(QStringLiteral("disco"));
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        LocalAuthOptions a;
        a.dataDir = m_dir.path();
        a.hashCost = QStringLiteral("min");
        a.linkPort = 0;
        m_auth = std::make_shared<LocalAuthEngine>(a);
        m_uid = vt_test::await(m_auth->createUserWithEmailAndPassword(QStringLiteral("quota@vantoro.it"),
                                                                      QStringLiteral("password-test")))
                    .user.uid;
        Platform::setAuth(m_auth);
        m_db = cluster().newDatabase();
        cluster().createAccount(m_db, m_uid);
        // One connection for the documents, the files and the callables, as
        // the desktop signed in to the shared server has.
        m_conn = cluster().connect(m_db, m_uid);
        m_store = std::make_shared<PgStoreEngine>(m_conn);
        vt_test::await(m_store->start());
        Platform::setStore(std::make_shared<DocumentStore>(m_store));
        const std::weak_ptr<PgConnection> conn = m_conn;
        const auto connessione = [conn] { return conn.lock(); };
        Platform::setObjects(std::make_shared<PgObjectStorage>(connessione));
        Platform::setFunctions(std::make_shared<PgFunctionsEngine>(connessione));
    }

    void cleanupTestCase()
    {
        if (m_store)
            m_store->close();
        Platform::reset();
        m_store.reset();
        m_conn.reset();
    }

    void quotaPienaDuranteLEmissione_data()
    {
        QTest::addColumn<QString>("quando");
        // Whether the invoice stays pending with its number (it may have
        // left, or it did); otherwise it surely did not, and its number
        // comes back for the same invoice issued again.
        QTest::addColumn<bool>("restaSospesa");
        QTest::newRow("before the number is reserved") << QStringLiteral("prenotazione") << false;
        QTest::newRow("while the sandbox keeps its files") << QStringLiteral("sandbox") << false;
        QTest::newRow("once the sandbox kept its answer") << QStringLiteral("risposta") << true;
        QTest::newRow("when the register entry is written") << QStringLiteral("registrazione") << true;
    }
    void quotaPienaDuranteLEmissione()
    {
        QFETCH(QString, quando);
        QFETCH(bool, restaSospesa);
        const int prima = contatore();
        const QStringList giaEmesse = emesse();
        bool trigger = false;
        const auto conLaQuota = [this, &trigger] {
            if (std::exchange(trigger, false))
                cluster().superuser(m_db, QStringLiteral("DROP TRIGGER zz_quota_piena ON vt.objects"));
            alzaLaQuota();
        };
        const auto rialza = qScopeGuard(conLaQuota);

        QString errore;
        if (quando == QLatin1String("prenotazione")) {
            riempi();
            try {
                vt_test::await(prenota(m_uid));
            } catch (const std::exception &e) {
                errore = userErrorText(e);
            }
        } else {
            const DatiEmissione prenotata = vt_test::await(prenota(m_uid));
            QCOMPARE(prenotata.numero, QString::number(prima + 1));
            registrazioni_sospese::Crea crea;
            if (quando == QLatin1String("sandbox")) {
                riempi();
            } else if (quando == QLatin1String("risposta")) {
                // Full the moment the answer is kept, before the number is
                // marked as sent.
                cluster().superuser(
                    m_db, QStringLiteral(
                              "CREATE OR REPLACE FUNCTION public.quota_piena() RETURNS trigger LANGUAGE plpgsql "
                              "SECURITY DEFINER SET search_path = pg_catalog AS $$ BEGIN UPDATE vt.settings "
                              "SET value = (SELECT bytes FROM vt.usage WHERE tenant = NEW.tenant)::text "
                              "WHERE key = 'object_quota_bytes'; RETURN NULL; END $$; "
                              "CREATE TRIGGER zz_quota_piena AFTER INSERT ON vt.objects FOR EACH ROW "
                              "WHEN (NEW.path LIKE '%/sdi_sandbox/%.json') EXECUTE FUNCTION public.quota_piena()"));
                trigger = true;
            } else {
                crea = [this](QVariantMap payload, QString attivita, QStringList ammesse) {
                    return quotaDopoIlSandbox([this] { riempi(); }, std::move(payload), std::move(attivita),
                                              std::move(ammesse));
                };
            }
            try {
                vt_test::await(registrazioni_sospese::completa(prenotata, m_uid, crea));
            } catch (const std::exception &e) {
                errore = userErrorText(e);
            }
        }
        QVERIFY2(serverPieno(errore), qPrintable(errore));
        // Nothing issued twice nor lost: pending with its number, or the
        // number given back.
        QCOMPARE(sospese(), restaSospesa ? QStringList{QString::number(prima + 1)} : QStringList());
        QCOMPARE(contatore(), restaSospesa ? prima + 1 : prima);
        QCOMPARE(emesse(), giaEmesse);

        // The administrator raises the quota. A pending invoice goes out at
        // the retry; one that never left is issued again by the user, under
        // the same number; the next invoice takes the number after.
        conLaQuota();
        const registrazioni_sospese::EsitoRiprova esito = vt_test::await(registrazioni_sospese::riprovaTutte(m_uid));
        QCOMPARE(esito.fallite.size(), 0);
        QCOMPARE(esito.registrate, restaSospesa ? 1 : 0);
        for (int volte = restaSospesa ? 1 : 2; volte > 0; --volte) {
            const DatiEmissione nuova = vt_test::await(prenota(m_uid));
            vt_test::await(registrazioni_sospese::completa(nuova, m_uid));
        }
        const QStringList attese = giaEmesse + QStringList{QString::number(prima + 1), QString::number(prima + 2)};
        QCOMPARE(emesse(), attese);
        QCOMPARE(sospese(), QStringList());
        // Each sent once: one answer kept by the sandbox per number.
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM vt.objects WHERE path LIKE 'users/%1/sdi_sandbox/%.json'")
                         .arg(m_uid))
                     .toInt(),
                 prima + 2);
    }
};

VT_TEST(PgQuotaFatturaTest)
#include "tst_quota_fattura.moc"

// Issuing under crashes. A child process (this same program, run as the
// FiglioEmissione class) issues invoices from two "windows" at once on the
// local sandbox and is killed at a random moment; every start first
// completes what the previous one left, as the shell does after sign-in.
// At the end every invoice the sandbox kept is registered exactly once,
// nothing is left pending, and the numbers run from 1 to the counter with
// no gap and no repeat.
#include "auth/local_auth_engine.h"
#include "emissione_di_prova.h"
#include "error.h"
#include "functions/local_functions_engine.h"
#include "models/fattura_payload.h"
#include "objects/local_object_storage.h"
#include "platform.h"
#include "platform_fixture.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/fattura_service.h"
#include "services/fatture/registrazioni_sospese.h"
#include "store/local_store.h"
#include "test_await.h"
#include "test_registry.h"
#include "whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const char *const kCicloCartella = "VT_CICLO_CARTELLA";
const char *const kCicloQuante = "VT_CICLO_QUANTE";
const QString kCicloEmail = QStringLiteral("ciclo@vantoro.it");
const QString kCicloPassword = QStringLiteral("password-ciclo");
constexpr int kCicloAnno = 2026;

void cicloScrivi(const QString &riga)
{
    std::fputs(("CICLO " + riga + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

DatiEmissione cicloDati(int numero)
{
    return vt_test::emissioneDiProva(numero, kCicloAnno);
}

// One window issuing one invoice after the other, as the editor does.
QCoro::Task<void> cicloFinestra(QString uid, int quante)
{
    for (int i = 0; i < quante; ++i) {
        try {
            const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
            const DatiEmissione prenotata =
                co_await registrazioni_sospese::prenota(uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara);
            const DatiEmissione fatta = co_await registrazioni_sospese::completa(prenotata, uid);
            cicloScrivi(QStringLiteral("EMESSA ") + fatta.numero);
        } catch (const std::exception &e) {
            // Left pending: the next start completes it.
            cicloScrivi(QStringLiteral("SOSPESA ") + errorText(e));
        }
    }
}

// The service refuses every invoice: nothing is kept.
QCoro::Task<QVariantMap> cicloRifiuta(QVariantMap, QString, QStringList)
{
    throw ErroreServizioFattura(QStringLiteral("Manca il CAP del cliente."));
    co_return QVariantMap();
}

// Answers like the service, without keeping anything.
QCoro::Task<QVariantMap> cicloAccetta(QVariantMap, QString, QStringList)
{
    co_return QVariantMap{
        {QStringLiteral("data"), QVariantMap{{QStringLiteral("sdi_status"), QStringLiteral("sent")}}}};
}

struct CicloEsito {
    QStringList righe;
    int codice = -1;
    bool ucciso = false;
};

} // namespace

// The child: the engines on the shared folder, the recovery, then two
// windows issuing until it is killed (or VT_CICLO_QUANTE each).
class FiglioEmissione : public QObject {
    Q_OBJECT

private slots:
    void emetti()
    {
        const QString cartella = qEnvironmentVariable(kCicloCartella);
        if (cartella.isEmpty())
            QSKIP("Solo come processo figlio del ciclo di crash.");
        const int quante = qEnvironmentVariableIntValue(kCicloQuante);

        auto identita = std::make_shared<std::weak_ptr<LocalAuthEngine>>();
        installLocalStore(cartella + QStringLiteral("/store"), [identita]() -> QString {
            const auto a = identita->lock();
            const auto u = a ? a->currentUser() : std::nullopt;
            return u ? u->uid : QString();
        });
        LocalAuthOptions opzioni;
        opzioni.dataDir = cartella;
        opzioni.hashCost = QStringLiteral("min");
        opzioni.serveLinks = false;
        opzioni.linkPort = 0;
        opzioni.googleClientId = QStringLiteral("ciclo.apps.googleusercontent.com");
        auto auth = std::make_shared<LocalAuthEngine>(opzioni);
        *identita = auth;
        Platform::setAuth(auth);
        std::weak_ptr<LocalAuthEngine> debole = auth;
        auto oggetti = std::make_shared<LocalObjectStorage>(
            cartella + QStringLiteral("/objects"), [debole]() -> std::optional<QString> {
                const auto a = debole.lock();
                const auto u = a ? a->currentUser() : std::nullopt;
                return u ? std::optional<QString>(u->uid) : std::nullopt;
            });
        Platform::setObjects(oggetti);
        LocalBackendServices backend;
        backend.authEngine = auth;
        backend.objects = oggetti;
        Platform::setFunctions(std::make_shared<LocalFunctionsEngine>(backend));

        QString uid;
        try {
            uid = vt_test::await(auth->signInWithEmailAndPassword(kCicloEmail, kCicloPassword)).user.uid;
        } catch (const PlatformException &) {
            uid = vt_test::await(auth->createUserWithEmailAndPassword(kCicloEmail, kCicloPassword)).user.uid;
        }
        cicloScrivi(QStringLiteral("UID ") + uid);

        const registrazioni_sospese::EsitoRiprova ripresa = vt_test::await(registrazioni_sospese::riprovaTutte(uid));
        cicloScrivi(QStringLiteral("RECUPERATE %1 FALLITE %2").arg(ripresa.registrate).arg(ripresa.fallite.size()));
        for (const auto &f : ripresa.fallite)
            cicloScrivi(QStringLiteral("FALLITA ") + f.dati.numero + QStringLiteral(": ") + f.errore);
        cicloScrivi(QStringLiteral("PRONTO"));

        auto prima = cicloFinestra(uid, quante);
        auto seconda = cicloFinestra(uid, quante);
        vt_test::await(std::move(prima));
        vt_test::await(std::move(seconda));
        Platform::reset();
        uninstallLocalStore();
    }
};

class CicloCrashTest : public QObject {
    Q_OBJECT

    // Runs the child on cartella; kills it uccidiDopoMs after its first
    // invoice is done (never when negative).
    CicloEsito avvia(const QString &cartella, int quante, int uccidiDopoMs)
    {
        QProcess figlio;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCicloCartella), cartella);
        env.insert(QString::fromLatin1(kCicloQuante), QString::number(quante));
        figlio.setProcessEnvironment(env);
        figlio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        figlio.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("-class"), QStringLiteral("FiglioEmissione")});
        CicloEsito esito;
        if (!figlio.waitForStarted(10000))
            return esito;
        QByteArray resto;
        const auto leggi = [&] {
            resto += figlio.readAllStandardOutput();
            qsizetype a = 0;
            while ((a = resto.indexOf('\n')) >= 0) {
                const QString riga = QString::fromUtf8(resto.left(a));
                resto.remove(0, a + 1);
                if (riga.startsWith(QLatin1String("CICLO ")))
                    esito.righe << riga.mid(6);
            }
        };
        // The kill window opens at the first invoice the child finishes, not
        // at its start: on a busy machine a window counted from the start
        // could close before any invoice was issued.
        const auto emessa = [&esito] {
            for (const QString &r : std::as_const(esito.righe))
                if (r.startsWith(QLatin1String("EMESSA ")) || r.startsWith(QLatin1String("SOSPESA ")))
                    return true;
            return false;
        };
        bool pronto = false;
        while (!(pronto && (uccidiDopoMs < 0 || emessa())) && figlio.waitForReadyRead(20000)) {
            leggi();
            pronto = esito.righe.contains(QStringLiteral("PRONTO"));
        }
        if (pronto && uccidiDopoMs >= 0 && !figlio.waitForFinished(uccidiDopoMs)) {
            figlio.kill();
            esito.ucciso = true;
        }
        figlio.waitForFinished(60000);
        leggi();
        esito.codice = figlio.exitStatus() == QProcess::NormalExit ? figlio.exitCode() : -1;
        return esito;
    }

private slots:
    void ogniFatturaRegistrataNessunNumeroPerso()
    {
        QTemporaryDir cartella;
        const quint32 seme = QRandomGenerator::global()->generate();
        QRandomGenerator caso(seme);
        qInfo() << "seme del ciclo:" << seme;

        constexpr int kGiri = 12;
        int uccisi = 0;
        int recuperate = 0;
        for (int giro = 0; giro < kGiri; ++giro) {
            const CicloEsito e = avvia(cartella.path(), 100000, int(caso.bounded(5, 160)));
            QVERIFY2(e.righe.contains(QStringLiteral("PRONTO")), qPrintable(e.righe.join(QLatin1Char('\n'))));
            uccisi += e.ucciso ? 1 : 0;
            recuperate +=
                e.righe.filter(QStringLiteral("RECUPERATE ")).value(0).section(QLatin1Char(' '), 1, 1).toInt();
        }
        QCOMPARE(uccisi, kGiri);
        qInfo() << "completate alla ripartenza:" << recuperate;

        // The last start only completes what is left, and ends normally.
        const CicloEsito ultimo = avvia(cartella.path(), 0, -1);
        QCOMPARE(ultimo.codice, 0);
        QVERIFY2(ultimo.righe.filter(QStringLiteral("FALLITE 0")).size() == 1,
                 qPrintable(ultimo.righe.join(QLatin1Char('\n'))));
        const QString uid = ultimo.righe.first().mid(4);

        const auto motore = LocalStoreEngine::open(cartella.path() + QStringLiteral("/store"));
        DocumentStore admin(motore->elevated());
        const QString utente = QStringLiteral("users/") + uid;
        QCOMPARE(vt_test::await(admin.collection(utente + QStringLiteral("/registrazioni_sospese")).get()).docs.size(),
                 0);
        const DocumentSnapshot contatore =
            vt_test::await(admin.doc(utente + QStringLiteral("/meta/fatture_2026")).get());
        const qint64 ultimoNumero = contatore.data().value(QStringLiteral("progressivo")).toLongLong();
        QVERIFY2(ultimoNumero > kGiri, qPrintable(QString::number(ultimoNumero)));
        qInfo() << "fatture emesse:" << ultimoNumero;

        QMap<qint64, int> registrati;
        for (const DocumentSnapshot &d :
             vt_test::await(admin.collection(utente + QStringLiteral("/fatture_emesse")).get()).docs)
            ++registrati[d.data().value(QStringLiteral("numero")).toString().toLongLong()];
        QMap<qint64, int> conservati;
        const QDir sandbox(cartella.path() + QStringLiteral("/objects/users/") + uid + QStringLiteral("/sdi_sandbox"));
        for (const QString &nome : sandbox.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile f(sandbox.filePath(nome));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QJsonObject dati =
                QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("data")).toObject();
            ++conservati[dati.value(QStringLiteral("document_number")).toString().toLongLong()];
        }
        // Numbers 1..counter, each registered once and kept once in the sandbox.
        QCOMPARE(registrati.size(), int(ultimoNumero));
        QCOMPARE(registrati.firstKey(), qint64(1));
        QCOMPARE(registrati.lastKey(), ultimoNumero);
        for (auto it = registrati.cbegin(); it != registrati.cend(); ++it)
            QVERIFY2(it.value() == 1,
                     qPrintable(QStringLiteral("n. %1 registrato %2 volte").arg(it.key()).arg(it.value())));
        QCOMPARE(conservati.keys(), registrati.keys());
        motore->close();
    }
};

// The reservation and its pending copy, in one process.
class PrenotazioneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::PlatformFixture> m_fx;

private slots:
    void init() { m_fx = std::make_unique<vt_test::PlatformFixture>(); }
    void cleanup() { m_fx.reset(); }

    // One pending copy per exact number: numbers that clean to the same
    // text never overwrite each other's copy.
    void idDellaCopiaIniettivo_data()
    {
        QTest::addColumn<QString>("primo");
        QTest::addColumn<QString>("secondo");
        QTest::addColumn<bool>("uguali");
        QTest::newRow("slash and hyphen") << QStringLiteral("5/A") << QStringLiteral("5-A") << false;
        QTest::newRow("year and number") << QStringLiteral("2026/7") << QStringLiteral("2026-7") << false;
        QTest::newRow("doubled hyphens") << QStringLiteral("7--B") << QStringLiteral("7-B") << false;
        QTest::newRow("same number, blanks around") << QStringLiteral(" 12 ") << QStringLiteral("12") << true;
    }
    void idDellaCopiaIniettivo()
    {
        QFETCH(QString, primo);
        QFETCH(QString, secondo);
        QFETCH(bool, uguali);
        DatiEmissione a = cicloDati(1);
        DatiEmissione b = a;
        a.numero = primo;
        b.numero = secondo;
        QCOMPARE(registrazioni_sospese::idDi(a) == registrazioni_sospese::idDi(b), uguali);
        QVERIFY(!registrazioni_sospese::idDi(a).contains(QLatin1Char('/')));
    }

    // The counter and the pending copy move together; a number still held
    // by a pending copy (the counter set back by hand) is stepped over.
    void prenotazioneSaltaINumeriInSospeso()
    {
        const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
        const DatiEmissione uno = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QCOMPARE(uno.numero, QStringLiteral("1"));
        QVERIFY(!uno.trasmessa);
        m_fx->store.put(QStringLiteral("users/%1/meta/fatture_%2").arg(m_fx->uid).arg(kCicloAnno),
                        {{QStringLiteral("progressivo"), 0}, {QStringLiteral("anno"), kCicloAnno}});
        const DatiEmissione due = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QCOMPARE(due.numero, QStringLiteral("2"));
        const QList<DatiEmissione> sospese = vt_test::await(registrazioni_sospese::leggi(m_fx->uid));
        QCOMPARE(sospese.size(), 2);
        // Another user's session cannot reserve in this one's books.
        QCOMPARE(vt_test::codeOf(registrazioni_sospese::prenota(QStringLiteral("altro"), QStringLiteral("fatture"),
                                                                kCicloAnno, 1, prepara)),
                 QStringLiteral("unauthenticated"));
    }

    // A pending entry the service refuses when it is sent again (at the
    // next start) is dropped and its number given back; one it accepts is
    // registered under its number.
    void ripresaRifiutataRestituisceIlNumero()
    {
        const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
        const QString contatore = QStringLiteral("users/%1/meta/fatture_%2").arg(m_fx->uid).arg(kCicloAnno);
        const DatiEmissione uno = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QCOMPARE(m_fx->store.read(contatore).data().value(QStringLiteral("progressivo")).toInt(), 1);
        QVERIFY(vt_test::errorOf(registrazioni_sospese::completa(uno, m_fx->uid, cicloRifiuta))
                    .contains(QStringLiteral("Manca il CAP")));
        QCOMPARE(vt_test::await(registrazioni_sospese::leggi(m_fx->uid)).size(), 0);
        QCOMPARE(m_fx->store.read(contatore).data().value(QStringLiteral("progressivo")).toInt(), 0);

        const DatiEmissione ancora = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QCOMPARE(ancora.numero, QStringLiteral("1"));
        // A later number reserved meanwhile keeps the counter where it is.
        const DatiEmissione due = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QVERIFY(vt_test::errorOf(registrazioni_sospese::completa(ancora, m_fx->uid, cicloRifiuta)) !=
                QLatin1String("ok"));
        QCOMPARE(m_fx->store.read(contatore).data().value(QStringLiteral("progressivo")).toInt(), 2);
        const DatiEmissione fatta = vt_test::await(registrazioni_sospese::completa(due, m_fx->uid, cicloAccetta));
        QCOMPARE(fatta.sdiStatus, QStringLiteral("sent"));
        QCOMPARE(vt_test::await(registrazioni_sospese::leggi(m_fx->uid)).size(), 0);
    }

    // The disk fills up while the sandbox keeps the invoice (its answer, or
    // the first thing it writes: the marker of the file's progressive): the
    // issue is never reported as done, the number comes back, and issuing it
    // again once there is room registers it once, with whole files.
    void discoPienoMentreSiConservaLaFattura_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("the answer") << QStringLiteral(".json");
        QTest::newRow("the progressive's marker") << QStringLiteral("/00001");
    }
    void discoPienoMentreSiConservaLaFattura()
    {
        QFETCH(QString, file);
        const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
        const DatiEmissione uno = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        whole_file::setFault(
            [file](const QString &f, whole_file::Step s) { return f.endsWith(file) && s == whole_file::Step::Flush; });
        const QString errore = vt_test::errorOf(registrazioni_sospese::completa(uno, m_fx->uid));
        whole_file::setFault({});
        QVERIFY2(errore.contains(QStringLiteral("Spazio su disco esaurito")), qPrintable(errore));
        QCOMPARE(
            vt_test::await(Platform::store().collection(QStringLiteral("users/%1/fatture_emesse").arg(m_fx->uid)).get())
                .docs.size(),
            0);

        const DatiEmissione ancora = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QCOMPARE(ancora.numero, QStringLiteral("1"));
        vt_test::await(registrazioni_sospese::completa(ancora, m_fx->uid));
        QCOMPARE(
            vt_test::await(Platform::store().collection(QStringLiteral("users/%1/fatture_emesse").arg(m_fx->uid)).get())
                .docs.size(),
            1);
        for (const QFileInfo &f : QDir(sandbox()).entryInfoList(QDir::Files))
            QVERIFY2(f.size() > 0, qPrintable(f.fileName()));
        QCOMPARE(fileDellaFattura().size(), 2);
    }

    // The sandbox kept invoice n. 1 but the app never heard (a crash); at the
    // next start the sandbox rewrites its file on a full disk. The invoice
    // stays pending with its number, the release of that number is refused,
    // the next invoice takes n. 2, and once there is room n. 1 is registered
    // with its own answer.
    void numeroConservatoMaiRestituito_data()
    {
        QTest::addColumn<bool>("vuoto");
        QTest::newRow("file left empty") << true;
        QTest::newRow("file missing") << false;
    }
    void numeroConservatoMaiRestituito()
    {
        QFETCH(bool, vuoto);
        const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
        const QString contatore = QStringLiteral("users/%1/meta/fatture_%2").arg(m_fx->uid).arg(kCicloAnno);
        const DatiEmissione uno = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        const QVariantMap kept = vt_test::await(FatturaService::instance().creaFattura(uno.payload, std::nullopt, {}));
        const QStringList xml = QDir(sandbox()).entryList({QStringLiteral("*.xml")}, QDir::Files);
        QCOMPARE(xml.size(), 1);
        QFile f(QDir(sandbox()).filePath(xml.first()));
        QVERIFY(vuoto ? f.open(QIODevice::WriteOnly | QIODevice::Truncate) : f.remove());
        f.close();

        whole_file::setFault(
            [](const QString &file, whole_file::Step) { return file.endsWith(QStringLiteral(".xml")); });
        const registrazioni_sospese::EsitoRiprova esito =
            vt_test::await(registrazioni_sospese::riprovaTutte(m_fx->uid));
        QCOMPARE(esito.registrate, 0);
        QCOMPARE(esito.fallite.size(), 1);
        QVERIFY(!esito.fallite.first().rifiutata);
        const QString avviso = registrazioni_sospese::avviso(esito.fallite);
        QVERIFY2(avviso.contains(QStringLiteral("Spazio su disco esaurito")) &&
                     avviso.contains(QStringLiteral("non riemetterla")),
                 qPrintable(avviso));
        QCOMPARE(vt_test::await(registrazioni_sospese::leggi(m_fx->uid)).size(), 1);
        QCOMPARE(m_fx->store.read(contatore).data().value(QStringLiteral("progressivo")).toInt(), 1);
        // Given back by hand: refused, the pending copy stays.
        const DocumentReference copia = Platform::store().doc(
            QStringLiteral("users/%1/registrazioni_sospese/%2").arg(m_fx->uid, registrazioni_sospese::idDi(uno)));
        QVERIFY(!vt_test::await(
            AnagraficaService::instance().rilasciaNumero(1, kCicloAnno, QStringLiteral("fatture"), copia)));
        QCOMPARE(m_fx->store.read(contatore).data().value(QStringLiteral("progressivo")).toInt(), 1);
        QVERIFY(m_fx->store.read(copia.path()).exists());

        const DatiEmissione due = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        QCOMPARE(due.numero, QStringLiteral("2"));
        whole_file::setFault({});
        QCOMPARE(vt_test::await(registrazioni_sospese::riprovaTutte(m_fx->uid)).registrate, 2);
        const QuerySnapshot registro = vt_test::await(
            Platform::store().collection(QStringLiteral("users/%1/fatture_emesse").arg(m_fx->uid)).get());
        QCOMPARE(registro.docs.size(), 2);
        for (const DocumentSnapshot &d : registro.docs) {
            const QVariantMap risposta = d.data().value(QStringLiteral("rispostaSdi")).toMap();
            if (d.data().value(QStringLiteral("numero")).toString() == QLatin1String("1"))
                QCOMPARE(risposta.value(QStringLiteral("uuid")),
                         kept.value(QStringLiteral("data")).toMap().value(QStringLiteral("uuid")));
        }
        QVERIFY(QFileInfo(f.fileName()).size() > 0);
    }

    // A pending invoice whose kept files a full disk left empty (or that are
    // gone) is sent again with its key at the next retry and registered once.
    void fileConservatoVuotoSiRiemetteAllaRiprova_data()
    {
        QTest::addColumn<bool>("vuoti");
        QTest::newRow("empty answer and file") << true;
        QTest::newRow("files missing") << false;
    }
    void fileConservatoVuotoSiRiemetteAllaRiprova()
    {
        QFETCH(bool, vuoti);
        const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
        const DatiEmissione due = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        // What the old sandbox left: both files, 0 bytes, and the entry pending.
        vt_test::await(FatturaService::instance().creaFattura(due.payload, std::nullopt, {}));
        const QStringList kept = fileDellaFattura();
        QCOMPARE(kept.size(), 2);
        for (const QString &nome : kept) {
            QFile f(QDir(sandbox()).filePath(nome));
            if (vuoti)
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            else
                QVERIFY(f.remove());
        }
        const registrazioni_sospese::EsitoRiprova esito =
            vt_test::await(registrazioni_sospese::riprovaTutte(m_fx->uid));
        QVERIFY2(esito.fallite.isEmpty(), esito.fallite.isEmpty() ? "" : qPrintable(esito.fallite.first().errore));
        QCOMPARE(esito.registrate, 1);
        QCOMPARE(vt_test::await(registrazioni_sospese::riprovaTutte(m_fx->uid)).registrate, 0);
        QCOMPARE(
            vt_test::await(Platform::store().collection(QStringLiteral("users/%1/fatture_emesse").arg(m_fx->uid)).get())
                .docs.size(),
            1);
        for (const QString &nome : kept)
            QVERIFY2(QFileInfo(QDir(sandbox()).filePath(nome)).size() > 0, qPrintable(nome));
    }

    // A kept answer whose file alone went missing: the answer stands, the file is written again.
    void fileMancanteAccantoAllaRisposta()
    {
        const std::function<DatiEmissione(int)> prepara = [](int n) { return cicloDati(n); };
        const DatiEmissione tre = vt_test::await(
            registrazioni_sospese::prenota(m_fx->uid, QStringLiteral("fatture"), kCicloAnno, 1, prepara));
        const QVariantMap prima = vt_test::await(FatturaService::instance().creaFattura(tre.payload, std::nullopt, {}));
        const QStringList xml = QDir(sandbox()).entryList({QStringLiteral("*.xml")}, QDir::Files);
        QCOMPARE(xml.size(), 1);
        QFile f(QDir(sandbox()).filePath(xml.first()));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.close();
        QCOMPARE(vt_test::await(FatturaService::instance().creaFattura(tre.payload, std::nullopt, {})), prima);
        QVERIFY(QFileInfo(f.fileName()).size() > 0);
    }

private:
    QString sandbox() const
    {
        return m_fx->objectsEngine->rootDir() + QStringLiteral("/users/") + m_fx->uid + QStringLiteral("/sdi_sandbox");
    }
    // The invoice's file and the answer kept beside it (not the sandbox's own counters).
    QStringList fileDellaFattura() const
    {
        return QDir(sandbox()).entryList({QStringLiteral("*.xml"), QStringLiteral("*.json")}, QDir::Files);
    }
};

VT_TEST(FiglioEmissione)
VT_TEST(CicloCrashTest)
VT_TEST(PrenotazioneTest)
#include "tst_ciclo_crash.moc"

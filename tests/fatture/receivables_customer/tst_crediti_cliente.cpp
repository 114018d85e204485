// One customer's receivables read by the customer's keys, on the embedded
// store and (VT_TEST_ENGINE=postgres) on the shared engine: the statement
// built from them equals the statement built from the whole register and
// archive, for codes written differently, a customer with both codes, an
// invoice in both sources and a customer with none; changes reach an open
// listener; a view of an older format is rebuilt first.
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "auth/local_auth_engine.h"
#include "platform/platform.h"
#include "screens/fatture/estratto_cliente_screen.h"
#include "services/fatture/crediti_cliente.h"
#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenzario_service.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <memory>
#include <optional>

namespace {

// A signed-in account and its store (embedded, or the test cluster's).
struct BancoCliente {
    QTemporaryDir dir;
    std::shared_ptr<LocalAuthEngine> auth;
    QString uid;
    std::unique_ptr<StoreFixture> fx;

    BancoCliente()
    {
        LocalAuthOptions a;
        a.dataDir = dir.path();
        a.hashCost = QStringLiteral("min");
        a.linkPort = 0;
        auth = std::make_shared<LocalAuthEngine>(a);
        uid = vt_test::await(auth->createUserWithEmailAndPassword(QStringLiteral("cliente@vantoro.it"),
                                                                  QStringLiteral("password-test")))
                  .user.uid;
        fx = std::make_unique<StoreFixture>(uid);
        Platform::setAuth(auth);
        crediti_vista::dimentica();
    }
    ~BancoCliente()
    {
        fx.reset();
        Platform::reset();
    }

    QString registro(const QString &id) const { return QStringLiteral("users/%1/fatture_emesse/%2").arg(uid, id); }
    QString archivio(const QString &id) const { return QStringLiteral("users/%1/fatture/%2").arg(uid, id); }
};

QDateTime il(int anno, int mese, int giorno)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(10, 0));
}

// A register entry issued in the app to the buyer cessionario.
QVariantMap voce(const QString &numero, const QDateTime &data, double totale, const QVariantMap &cessionario,
                 const QString &tipo = QStringLiteral("TD01"))
{
    return {{"numero", numero},
            {"data", data},
            {"clienteNome", cessionario.value("denominazione", "Cliente")},
            {"imponibile", totale},
            {"imposta", 0.0},
            {"totale", totale},
            {"tipoDocumento", tipo},
            {"pagata", false},
            {"stato", "emessa"},
            {"payload", QVariantMap{{"numero", numero},
                                    {"cessionario", cessionario},
                                    {"pagamento", QVariantMap{{"modalita", "MP05"}}}}}};
}

// The archive record mirroring an entry, naming its counterpart's VAT number.
QVariantMap specchio(const QVariantMap &voce, const QVariant &contropartePiva)
{
    QVariantMap m{{"numero", voce.value("numero")},
                  {"data", voce.value("data")},
                  {"importo", voce.value("totale")},
                  {"imponibile", voce.value("imponibile")},
                  {"iva", 0.0},
                  {"emessa", true},
                  {"tipoDocumento", voce.value("tipoDocumento")},
                  {"controparteNome", voce.value("clienteNome")}};
    if (contropartePiva.isValid())
        m.insert("contropartePiva", contropartePiva);
    return m;
}

ClienteAnagrafica cliente(const QVariant &piva, const QVariant &cf)
{
    ClienteAnagrafica c;
    c.id = QStringLiteral("c1");
    c.denominazione = QStringLiteral("Rossi Srl");
    if (piva.isValid())
        c.piva = piva.toString();
    if (cf.isValid())
        c.codiceFiscale = cf.toString();
    return c;
}

// What the statement shows of a list: its rows in order, with the figures.
QStringList impronta(const EstrattoClienteScreen::Estratto &e)
{
    QStringList out;
    for (const ScadenzaFattura &s : e.fatture)
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(s.id, s.inArchivio ? "A" : "R", QString::number(s.importo), s.saldata() ? "saldata" : "aperta");
    out << QStringLiteral("deve %1 incassato %2 scadute %3").arg(e.deve).arg(e.incassato).arg(e.scadute);
    return out;
}

// The first list the customer's stream gives, and the stream's errors.
struct Prima {
    std::optional<QList<ScadenzaFattura>> lista;
    QStringList errori;
};

Prima primaLista(const ClienteAnagrafica &c)
{
    StreamRecorder<QList<ScadenzaFattura>> r(crediti_cliente::watchEmesseCliente(c.piva, c.codiceFiscale));
    const bool risposto = QTest::qWaitFor([&] { return r.count() > 0 || !r.errors.isEmpty() || r.done > 0; }, 20000);
    Prima p;
    if (r.count() > 0)
        p.lista = r.values.first();
    p.errori = r.errors;
    // A stream that never answers fails the test that reads it.
    if (!risposto)
        p.errori << QStringLiteral("nessuna risposta dallo stream");
    return p;
}

// The statement from the customer's stream against the statement from the
// whole register and archive. Without ordine, invoices of one day may come
// in another order: their place in the merge follows the archive record,
// found only when it names the customer's VAT number.
void confronta(const ClienteAnagrafica &c, bool ordine = true)
{
    const Prima p = primaLista(c);
    QVERIFY2(p.errori.isEmpty(), qPrintable(p.errori.join(' ')));
    QVERIFY(p.lista);
    const auto tutte = vt_test::await(ScadenzarioService::instance().caricaEmesseUnaVolta());
    QStringList attesa = impronta(EstrattoClienteScreen::_calcola(c, tutte));
    QStringList letta = impronta(EstrattoClienteScreen::_calcola(c, *p.lista));
    if (!ordine) {
        std::sort(attesa.begin(), attesa.end());
        std::sort(letta.begin(), letta.end());
    }
    QCOMPARE(letta, attesa);
    // Fewer rows read than the whole list holds, once there are others.
    QVERIFY(p.lista->size() <= tutte.size());
}

} // namespace

class CreditiClienteTest : public QObject {
    Q_OBJECT

private slots:
    void senzaFatture_data()
    {
        QTest::addColumn<bool>("altre");
        QTest::newRow("an empty store") << false;
        QTest::newRow("only other customers' invoices") << true;
    }
    void senzaFatture()
    {
        QFETCH(bool, altre);
        BancoCliente b;
        if (altre) {
            const QVariantMap v =
                voce("1/2025", il(2025, 3, 1), 100, {{"piva", "12345678903"}, {"codiceFiscale", "BNCLRA80A01F205X"}});
            b.fx->put(b.registro("x1"), v);
            b.fx->put(b.archivio("x1"), specchio(v, "12345678903"));
        }
        const Prima p = primaLista(cliente("01234567897", "RSSMRA80A01H501U"));
        QVERIFY(p.errori.isEmpty());
        QVERIFY(p.lista);
        QVERIFY(p.lista->isEmpty());
        // Without any code there is nothing to look for.
        const Prima senzaCodici = primaLista(cliente(QVariant(), QVariant()));
        QVERIFY(senzaCodici.lista && senzaCodici.lista->isEmpty());
    }

    // The register entry and its archive mirror are one invoice: listed
    // once, with the register's values; a record only in the archive (an
    // own invoice imported from a file) is the customer's by its
    // counterpart's VAT number.
    void registroEArchivioUnaVolta()
    {
        BancoCliente b;
        const QVariantMap v = voce("7/2025", il(2025, 5, 2), 250, {{"piva", "01234567897"}});
        b.fx->put(b.registro("e7"), v);
        b.fx->put(b.archivio("a7"), specchio(v, "IT01234567897"));
        b.fx->put(b.archivio("a8"), specchio(voce("8/2025", il(2025, 5, 3), 80, {}), "01234567897"));
        const ClienteAnagrafica c = cliente("01234567897", QVariant());
        const Prima p = primaLista(c);
        QVERIFY(p.lista);
        QStringList ids;
        for (const ScadenzaFattura &s : *p.lista)
            ids << s.id + (s.inArchivio ? "@A" : "@R");
        // The mirror's place in the merge, the register's row.
        QCOMPARE(ids, (QStringList{"e7@R", "a8@A"}));
        const auto e = EstrattoClienteScreen::_calcola(c, *p.lista);
        QCOMPARE(e.fatture.size(), 2);
        QCOMPARE(e.fatture.last().importo, 250.0);
        confronta(c);

        // Another customer's entry with the same number in the same year
        // does not take the customer's invoice off the statement.
        b.fx->put(b.registro("z7"), voce("7/2025", il(2025, 6, 1), 5, {{"piva", "12345678903"}}));
        QCOMPARE(EstrattoClienteScreen::_calcola(c, *primaLista(c).lista).fatture.size(), 2);
    }

    // Codes written differently on the customer and on the invoices: the
    // statement keeps exactly what the whole list gave it.
    void comeDaTutteLeFatture_data()
    {
        QTest::addColumn<QVariant>("piva");
        QTest::addColumn<QVariant>("cf");
        const QVariant nessuno;
        QTest::newRow("VAT number as stored") << QVariant("01234567897") << nessuno;
        QTest::newRow("VAT number with spaces around") << QVariant("  01234567897 ") << nessuno;
        QTest::newRow("VAT number with the IT prefix") << QVariant("IT01234567897") << nessuno;
        QTest::newRow("VAT number with a space inside") << QVariant("0123 4567897") << nessuno;
        QTest::newRow("foreign VAT number, lower case") << QVariant("de123456789") << nessuno;
        QTest::newRow("tax code in lower case") << nessuno << QVariant("rssmra80a01h501u");
        QTest::newRow("both codes") << QVariant("01234567897") << QVariant("RSSMRA80A01H501U");
        QTest::newRow("a VAT number of nobody's and a tax code")
            << QVariant("99999999999") << QVariant(" RSSMRA80A01H501U");
        QTest::newRow("numeric tax code equal to the VAT number") << nessuno << QVariant("01234567897");
        QTest::newRow("a blank VAT number") << QVariant("  ") << nessuno;
    }
    void comeDaTutteLeFatture()
    {
        QFETCH(QVariant, piva);
        QFETCH(QVariant, cf);
        BancoCliente b;
        // Buyers written as they come: stored as typed, imported, in other
        // cases, with both codes, and an entry that is not a receivable.
        const QList<QVariantMap> cessionari{
            {{"piva", "01234567897"}},
            {{"piva", " 01234567897"}},
            {{"piva", "IT01234567897"}},
            {{"piva", "it01234567897"}},
            {{"piva", "0123 4567897"}},
            {{"piva", "DE123456789"}},
            {{"piva", "de123456789"}},
            {{"codiceFiscale", "RSSMRA80A01H501U"}},
            {{"codiceFiscale", "rssmra80a01h501u "}},
            {{"piva", "12345678903"}, {"codiceFiscale", "RSSMRA80A01H501U"}},
            {{"piva", "01234567897"}, {"codiceFiscale", "01234567897"}},
            {{"piva", 1234567897LL}},
            {{"denominazione", "Senza codici"}},
        };
        auto batch = b.fx->admin().batch();
        for (int i = 0; i < cessionari.size(); ++i) {
            // The first four two a day, so equal dates meet in the merge's order.
            const QDateTime data = i < 4 ? il(2025, 2, 1 + i / 2) : il(2025, 2, 10 + i);
            const QVariantMap v = voce(QString::number(i + 1), data, 100 + i, cessionari.at(i),
                                       i == 5 ? QStringLiteral("TD04") : QStringLiteral("TD01"));
            batch.set(b.fx->admin().doc(b.registro(QStringLiteral("r%1").arg(i, 2, 10, QChar('0')))), v);
            if (i % 3 == 0) {
                const QVariant controparte = cessionari.at(i).value("piva");
                batch.set(b.fx->admin().doc(b.archivio(QStringLiteral("m%1").arg(i, 2, 10, QChar('0')))),
                          specchio(v, controparte.typeId() == QMetaType::QString ? controparte : QVariant()));
            }
        }
        vt_test::await(batch.commit());
        confronta(cliente(piva, cf));
    }

    // Random buyers and mirrors: whatever the writing, the same statement.
    void comeDaTutteLeFattureACaso()
    {
        BancoCliente b;
        const quint32 seme = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seme);
        const QStringList codici{"01234567897",      " 01234567897",     "IT01234567897", "it01234567897",
                                 "RSSMRA80A01H501U", "rssmra80a01h501u", "12345678903",   ""};
        auto batch = b.fx->admin().batch();
        for (int i = 0; i < 40; ++i) {
            QVariantMap cessionario;
            if (const QString p = codici.at(rng.bounded(codici.size())); !p.isEmpty())
                cessionario.insert("piva", p);
            if (rng.bounded(3) == 0)
                cessionario.insert("codiceFiscale", codici.at(rng.bounded(codici.size())));
            const QVariantMap v =
                voce(QString::number(i + 1), il(2025, 1, 1).addDays(rng.bounded(10)), rng.bounded(1000), cessionario);
            const QString id = QStringLiteral("r%1").arg(i, 2, 10, QChar('0'));
            if (rng.bounded(4))
                batch.set(b.fx->admin().doc(b.registro(id)), v);
            if (rng.bounded(3) == 0)
                batch.set(b.fx->admin().doc(b.archivio(QStringLiteral("a%1").arg(i, 2, 10, QChar('0')))),
                          specchio(v, cessionario.value("piva")));
        }
        vt_test::await(batch.commit());
        for (const auto &[piva, cf] : QList<std::pair<QVariant, QVariant>>{{"01234567897", QVariant()},
                                                                           {"IT01234567897", "RSSMRA80A01H501U"},
                                                                           {QVariant(), "rssmra80a01h501u"}}) {
            confronta(cliente(piva, cf), false);
            if (QTest::currentTestFailed())
                qWarning("seme %u", seme);
        }
    }

    // Changes reach an open listener: a new invoice, a payment, an invoice
    // given to another buyer, one removed.
    void cambiInDiretta()
    {
        BancoCliente b;
        b.fx->put(b.registro("e1"), voce("1/2025", il(2025, 4, 1), 100, {{"piva", "01234567897"}}));
        const ClienteAnagrafica c = cliente("01234567897", QVariant());
        StreamRecorder<QList<ScadenzaFattura>> r(crediti_cliente::watchEmesseCliente(c.piva, c.codiceFiscale));
        const auto statement = [&] {
            return r.count() ? impronta(EstrattoClienteScreen::_calcola(c, r.last())) : QStringList();
        };
        QVERIFY(QTest::qWaitFor([&] { return r.count() > 0; }, 20000));
        QCOMPARE(statement(), (QStringList{"e1 R 100 aperta", "deve 100 incassato 0 scadute 0"}));

        b.fx->put(b.registro("e2"), voce("2/2025", il(2025, 4, 2), 50, {{"piva", " 01234567897 "}}));
        QVERIFY(QTest::qWaitFor([&] { return statement().size() == 3; }, 20000));
        QCOMPARE(statement().first(), QStringLiteral("e2 R 50 aperta"));

        vt_test::await(ScadenzarioService::instance().segnaPagataById(QStringLiteral("e1"), true, false));
        QVERIFY(QTest::qWaitFor([&] { return statement().value(1) == QStringLiteral("e1 R 100 saldata"); }, 20000));

        b.fx->put(b.registro("e2"), voce("2/2025", il(2025, 4, 2), 50, {{"piva", "12345678903"}}));
        QVERIFY(QTest::qWaitFor([&] { return statement().size() == 2; }, 20000));
        b.fx->remove(b.registro("e1"));
        QVERIFY(QTest::qWaitFor([&] { return statement() == QStringList{"deve 0 incassato 0 scadute 0"}; }, 20000));
        QVERIFY(r.errors.isEmpty());
    }

    // Rows of an older view carry no keys: the view is rebuilt before the
    // customer's rows are read.
    void vistaVecchiaRicostruita()
    {
        BancoCliente b;
        b.fx->put(b.registro("e1"), voce("1/2025", il(2025, 4, 1), 100, {{"codiceFiscale", "RSSMRA80A01H501U"}}));
        const QString riga = crediti_vista::percorsoRiga(b.registro("e1"));
        QVariantMap vecchia = b.fx->read(riga).data();
        QCOMPARE(vecchia.value(crediti_vista::kCampoCf).toString(), QStringLiteral("RSSMRA80A01H501U"));
        vecchia.remove(crediti_vista::kCampoCf);
        b.fx->put(riga, vecchia);
        b.fx->put(crediti_vista::documentoStato(b.uid), {{"formato", crediti_vista::kFormato - 1}});
        crediti_vista::dimentica();

        const ClienteAnagrafica c = cliente(QVariant(), "rssmra80a01h501u");
        const Prima p = primaLista(c);
        QVERIFY(p.lista);
        QCOMPARE(EstrattoClienteScreen::_calcola(c, *p.lista).fatture.size(), 1);
        QCOMPARE(b.fx->read(riga).get(crediti_vista::kCampoCf).toString(), QStringLiteral("RSSMRA80A01H501U"));
        QCOMPARE(b.fx->read(crediti_vista::documentoStato(b.uid)).get("formato").toInt(), crediti_vista::kFormato);
    }

    // A failing query fails the stream: the statement would lack invoices.
    void unaQueryCheFallisce()
    {
        BancoCliente b;
        b.fx->put(b.registro("e1"), voce("1/2025", il(2025, 4, 1), 100, {{"piva", "01234567897"}}));
        b.fx->faults().failWith(FaultInjectingStore::Listen, crediti_vista::collezioneArchivio(b.uid),
                                QStringLiteral("unavailable"));
        const Prima p = primaLista(cliente("01234567897", QVariant()));
        QCOMPARE(p.errori, QStringList{QStringLiteral("unavailable")});
        QVERIFY(!p.lista);
    }
};

VT_TEST(CreditiClienteTest)

#include "tst_crediti_cliente.moc"

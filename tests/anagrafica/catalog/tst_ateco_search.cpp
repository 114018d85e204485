// The profession catalogue and its two searches.
#include "services/fisco/ateco_search.h"
#include "test_registry.h"
#include "tipi_test.h"

#include <QRegularExpression>
#include <QTest>

namespace {
QStringList descrizioni(const QList<AtecoVoce> &voci)
{
    QStringList out;
    for (const AtecoVoce &v : voci)
        out << v.descrizione;
    return out;
}
} // namespace

class TstAtecoSearch : public QObject {
    Q_OBJECT

private slots:
    void catalogoCoerente()
    {
        const QList<AtecoVoce> &c = catalogoAteco();
        QCOMPARE(c.size(), 65);
        QCOMPARE(c.first().descrizione, QStringLiteral("Estetista / centro estetico"));
        QCOMPARE(c.last().descrizione, QStringLiteral("Agente / rappresentante di commercio"));
        const QStringList gruppi = {"professionisti", "commercio_ristorazione", "ambulante_altri",
                                    "intermediari",   "altre_attivita",         "costruzioni_immobiliare"};
        const QRegularExpression codice(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{2}$"));
        QStringList conFondo;
        for (const AtecoVoce &v : c) {
            QVERIFY2(codice.match(v.codice).hasMatch(), qPrintable(v.codice));
            QVERIFY2(gruppi.contains(v.gruppo), qPrintable(v.gruppo));
            QVERIFY(!v.paroleChiave.isEmpty());
            for (const QString &k : v.paroleChiave)
                QVERIFY2(!k.isEmpty() && k == k.toLower() && !k.contains(QLatin1Char(',')), qPrintable(k));
            QCOMPARE(v.cassaProfessionaleId.has_value(), v.cassa == CassaInps::cassaProfessionale);
            if (v.cassaProfessionaleId) {
                QCOMPARE(*v.cassaProfessionaleId, QStringLiteral("enpam"));
                conFondo << v.descrizione;
            }
        }
        QCOMPARE(conFondo, QStringList({"Dentista / odontoiatra", "Medico chirurgo / specialista"}));
        // Accents survive as written.
        QVERIFY(c.at(55).paroleChiave.contains(QStringLiteral("caffè")));
    }

    void cerca_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("attese");
        QTest::newRow("vuota") << "" << QStringList();
        QTest::newRow("solo spazi") << "   " << QStringList();
        QTest::newRow("un carattere") << "a" << QStringList();
        QTest::newRow("un carattere tra spazi") << "  a  " << QStringList();
        QTest::newRow("nessuna") << "xyzw" << QStringList();
        QTest::newRow("parola chiave dentro la ricerca")
            << "fitness" << QStringList({"Personal trainer / istruttore fitness", "Consulente informatico / IT"});
        QTest::newRow("parte del codice")
            << "62.0" << QStringList({"Fabbro", "Programmatore / sviluppatore", "Consulente informatico / IT"});
        QTest::newRow("al massimo dieci, in ordine di catalogo")
            << "it"
            << QStringList({"Personal trainer / istruttore fitness", "Sarto / sartoria", "Consulente informatico / IT",
                            "Social media manager / digital ads", "Copywriter / content creator", "Architetto",
                            "Fisioterapista / osteopata", "Imbianchino / pittore edile", "Cartongessista",
                            "Negozio / commercio al dettaglio"});
        QTest::newRow("frase che contiene una parola chiave")
            << "pizzeria napoletana" << QStringList({"Ristorante / trattoria / pizzeria"});
        const QStringList ag = {"Tatuatore / piercing",
                                "Massaggiatore / operatore benessere",
                                "Giardiniere",
                                "Traslochi",
                                "Social media manager / digital ads",
                                "Videomaker / montaggio video",
                                "Agente immobiliare",
                                "Negozio / commercio al dettaglio",
                                "Agente / rappresentante di commercio"};
        QTest::newRow("spazi e maiuscole ignorati") << "  Ag " << ag;
        QTest::newRow("minuscole") << "ag" << ag;
        QTest::newRow("accenti") << "CAFFÈ" << QStringList({"Bar / caffetteria / pub"});
        QTest::newRow("descrizione") << "Calzolaio" << QStringList({"Calzolaio"});
    }

    void cerca()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, attese);
        QCOMPARE(descrizioni(cercaAteco(query)), attese);
    }

    void perCodice_data()
    {
        QTest::addColumn<std::optional<QString>>("codice");
        QTest::addColumn<QString>("attesa"); // empty: none
        using O = std::optional<QString>;
        QTest::newRow("esatto, il primo di due uguali") << O("86.90.30") << "Psicologo / psicoterapeuta";
        QTest::newRow("esatto senza punti") << O("862300") << "Dentista / odontoiatra";
        QTest::newRow("esatto tra altro testo") << O("ATECO: 43.22.01 (primario)") << "Idraulico / termoidraulico";
        QTest::newRow("prefisso di quattro cifre") << O("62.01") << "Programmatore / sviluppatore";
        QTest::newRow("prefisso di quattro prima di tre") << O("96.04.99") << "Massaggiatore / operatore benessere";
        QTest::newRow("prefisso di tre cifre") << O("96.0") << "Onicotecnica / nail artist";
        QTest::newRow("prefisso di due cifre") << O("43") << "Idraulico / termoidraulico";
        QTest::newRow("due cifre dopo tre mancate") << O("47.50.00") << "Negozio / commercio al dettaglio";
        QTest::newRow("una cifra") << O("1") << "";
        QTest::newRow("nessuna cifra") << O("ab.cd") << "";
        QTest::newRow("sconosciuto") << O("99.99.99") << "";
        QTest::newRow("nessun codice") << O() << "";
    }

    void perCodice()
    {
        QFETCH(std::optional<QString>, codice);
        QFETCH(QString, attesa);
        const std::optional<AtecoVoce> v = voceByAteco(codice);
        QCOMPARE(v ? v->descrizione : QString(), attesa);
    }

    void voceCopiataPerIntero()
    {
        const std::optional<AtecoVoce> medico = voceByAteco(QStringLiteral("86.22.09"));
        QVERIFY(medico);
        QCOMPARE(medico->gruppo, QStringLiteral("professionisti"));
        QCOMPARE(medico->cassa, CassaInps::cassaProfessionale);
        QCOMPARE(medico->cassaProfessionaleId, std::optional<QString>(QStringLiteral("enpam")));
        const std::optional<AtecoVoce> agente = voceByAteco(QStringLiteral("46.19.02"));
        QVERIFY(agente);
        QCOMPARE(agente->gruppo, QStringLiteral("intermediari"));
        QCOMPARE(agente->cassa, CassaInps::commercianti);
        QVERIFY(!agente->cassaProfessionaleId);
    }
};

VT_TEST(TstAtecoSearch)
#include "tst_ateco_search.moc"

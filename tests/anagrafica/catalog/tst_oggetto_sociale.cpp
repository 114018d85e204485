// The invoicable activities: catalogue, the check before issuing, and the
// deduction from register and certificate data.
#include "services/profilo/oggetto_sociale.h"
#include "test_registry.h"
#include "tipi_test.h"

#include <QTest>

namespace {

QStringList ids(const QList<AttivitaFatturabile> &l)
{
    QStringList out;
    for (const AttivitaFatturabile &a : l)
        out << a.id;
    return out;
}

QStringList tuttiGliId()
{
    return ids(catalogoAttivita());
}

const QString kCoda =
    QStringLiteral(" non rientra nel tuo oggetto sociale. Per fatturarla devi prima ampliare "
                   "l'oggetto sociale e/o gli ATECO in Camera di Commercio (col tuo commercialista).");

// A chain of maps under "sub", one leaf "descrizione" per level.
QVariantMap catena(int livelli)
{
    QVariantMap m{{QStringLiteral("descrizione"), QStringLiteral("livello %1").arg(livelli)}};
    for (int i = livelli - 1; i >= 0; --i)
        m = QVariantMap{{QStringLiteral("descrizione"), QStringLiteral("livello %1").arg(i)},
                        {QStringLiteral("sub"), m}};
    return m;
}

} // namespace

class TstOggettoSociale : public QObject {
    Q_OBJECT

private slots:
    void catalogoPerCategoria()
    {
        const QList<AttivitaFatturabile> &c = catalogoAttivita();
        QCOMPARE(c.size(), 15);
        QStringList categorie;
        for (const AttivitaFatturabile &a : c)
            if (categorie.isEmpty() || categorie.last() != a.categoria)
                categorie << a.categoria;
        // Each category appears once, as one run, in this order.
        QCOMPARE(categorie, QStringList({"Informatica", "Commercio", "Vending", "Immobiliare", "Musica", "Estetica",
                                         "Formazione"}));
        QCOMPARE(tuttiGliId().removeDuplicates(), 0);
        QCOMPARE(c.at(2).etichetta, QStringLiteral("Sistemi di pagamento elettronici: gestione e assistenza"));
        QCOMPARE(c.at(5).prefissiAteco, QStringList({"45.1", "47.81", "46.71", "46.18.4"}));
        QCOMPARE(c.at(14).paroleChiave, QStringList({"formazione", "corsi di", "workshop", "seminari", "docenza"}));
        QCOMPARE(OggettoSocialeService::catalogoCompleto(), c);
    }

    void selezionabili_data()
    {
        QTest::addColumn<QStringList>("oggettoSociale");
        QTest::addColumn<QStringList>("attese");
        QTest::newRow("nessuna restrizione: tutto il catalogo") << QStringList() << tuttiGliId();
        QTest::newRow("in ordine di catalogo, non di lista")
            << QStringList({"ecommerce", "formazione", "software_produzione"})
            << QStringList({"software_produzione", "ecommerce", "formazione"});
        QTest::newRow("id sconosciuti scartati")
            << QStringList({"vecchia_attivita", "tatuaggi"}) << QStringList({"tatuaggi"});
        QTest::newRow("solo id sconosciuti: niente") << QStringList({"vecchia_attivita"}) << QStringList();
        QTest::newRow("doppioni una volta") << QStringList({"immobili", "immobili"}) << QStringList({"immobili"});
    }

    void selezionabili()
    {
        QFETCH(QStringList, oggettoSociale);
        QFETCH(QStringList, attese);
        QCOMPARE(ids(OggettoSocialeService::attivitaSelezionabili(oggettoSociale)), attese);
        if (!oggettoSociale.isEmpty())
            QCOMPARE(ids(OggettoSocialeService::attivitaAmmesse(oggettoSociale)), attese);
    }

    void perId()
    {
        const auto a = OggettoSocialeService::attivitaById(QStringLiteral("tatuaggi"));
        QVERIFY(a);
        QCOMPARE(a->etichetta, QStringLiteral("Tatuaggi e piercing"));
        QCOMPARE(a->codiceAteco, QStringLiteral("96.09"));
        QVERIFY(!OggettoSocialeService::attivitaById(QStringLiteral("Tatuaggi")));
        QVERIFY(!OggettoSocialeService::attivitaById(std::nullopt));
        QVERIFY(OggettoSocialeService::attivitaAmmesse({}).isEmpty());
    }

    void verifica_data()
    {
        QTest::addColumn<std::optional<QString>>("attivita");
        QTest::addColumn<QStringList>("ammesse");
        QTest::addColumn<std::optional<QString>>("messaggio"); // none: allowed
        using O = std::optional<QString>;
        const QString inizio = QStringLiteral("Non puoi emettere questa fattura: l'attività");
        QTest::newRow("lista vuota: qualsiasi attività") << O("musica_management") << QStringList() << O();
        QTest::newRow("lista vuota: anche nessuna") << O() << QStringList() << O();
        QTest::newRow("lista vuota: anche sconosciuta") << O("boh") << QStringList() << O();
        QTest::newRow("attività ammessa") << O("ecommerce") << QStringList({"immobili", "ecommerce"}) << O();
        QTest::newRow("fuori oggetto: con l'etichetta")
            << O("ecommerce") << QStringList({"immobili"})
            << O(inizio + QStringLiteral(" \"Commercio al dettaglio via internet (e-commerce)\"") + kCoda);
        QTest::newRow("fuori oggetto e fuori catalogo: senza etichetta")
            << O("boh") << QStringList({"immobili"}) << O(inizio + kCoda);
        QTest::newRow("nessuna attività con restrizione") << O() << QStringList({"immobili"}) << O(inizio + kCoda);
    }

    void verifica()
    {
        QFETCH(std::optional<QString>, attivita);
        QFETCH(QStringList, ammesse);
        QFETCH(std::optional<QString>, messaggio);
        const EsitoFatturabilita esito = OggettoSocialeService::verifica(attivita, ammesse);
        QCOMPARE(esito.ok, !messaggio.has_value());
        QCOMPARE(esito.messaggio, messaggio);
    }

    void deduci_data()
    {
        QTest::addColumn<QStringList>("ateco");
        QTest::addColumn<QStringList>("descrizioni");
        QTest::addColumn<QStringList>("attese");
        QTest::addColumn<QStringList>("letti");
        QTest::addColumn<bool>("daParole");
        QTest::newRow("codice e parola chiave")
            << QStringList({"62.01.00"}) << QStringList({"Produzione di software; vendita ONLINE di prodotti"})
            << QStringList({"software_produzione", "ecommerce"}) << QStringList({"62.01.00"}) << true;
        QTest::newRow("ogni codice del testo, in ordine di catalogo")
            << QStringList({"Codice 47.91.10 (primario), 62.02"}) << QStringList()
            << QStringList({"it_consulenza", "ecommerce"}) << QStringList({"47.91.10", "62.02"}) << false;
        QTest::newRow("codice più corto del prefisso: letto ma senza effetto")
            << QStringList({"62"}) << QStringList() << QStringList() << QStringList({"62"}) << false;
        QTest::newRow("trattini come separatori")
            << QStringList({"46-51-00"}) << QStringList() << QStringList({"commercio_elettronica"})
            << QStringList({"46-51-00"}) << false;
        QTest::newRow("stesso codice letto una volta")
            << QStringList({"62.01", "ATECO 62.01"}) << QStringList() << QStringList({"software_produzione"})
            << QStringList({"62.01"}) << false;
        QTest::newRow("prefisso di due cifre") << QStringList({"68.20.01"}) << QStringList()
                                               << QStringList({"immobili"}) << QStringList({"68.20.01"}) << false;
        QTest::newRow("scelta dal codice non conta come parola chiave")
            << QStringList({"47.91"}) << QStringList({"vendita online"}) << QStringList({"ecommerce"})
            << QStringList({"47.91"}) << false;
        QTest::newRow("accenti e maiuscole appiattiti")
            << QStringList() << QStringList({"ATTIVITÀ DI ESTETISTA E PARRUCCHIERA"})
            << QStringList({"estetica_servizi"}) << QStringList() << true;
        QTest::newRow("punteggiatura come spazio")
            << QStringList() << QStringList({"Vendita di E-Commerce/dropshipping"}) << QStringList({"ecommerce"})
            << QStringList() << true;
        QTest::newRow("parola chiave a metà parola") << QStringList() << QStringList({"Commercio di autoveicoli usati"})
                                                     << QStringList({"veicoli_commercio"}) << QStringList() << true;
        QTest::newRow("testi separati non si uniscono in una parola chiave")
            << QStringList() << QStringList({"Corsi", "di cucina"}) << QStringList() << QStringList() << false;
        QTest::newRow("parola chiave di più parole") << QStringList() << QStringList({"corsi di cucina"})
                                                     << QStringList({"formazione"}) << QStringList() << true;
        QTest::newRow("niente da leggere") << QStringList() << QStringList() << QStringList() << QStringList() << false;
        QTest::newRow("testi vuoti") << QStringList({"", "n.d."}) << QStringList({"", "  "}) << QStringList()
                                     << QStringList() << false;
    }

    void deduci()
    {
        QFETCH(QStringList, ateco);
        QFETCH(QStringList, descrizioni);
        QFETCH(QStringList, attese);
        QFETCH(QStringList, letti);
        QFETCH(bool, daParole);
        const QStringList campi = {QStringLiteral("ateco"), QStringLiteral("oggetto")};
        const DeduzioneOggettoSociale d = OggettoSocialeService::deduci(campi, ateco, descrizioni);
        QCOMPARE(d.ids, attese);
        QCOMPARE(d.atecoLetti, letti);
        QCOMPARE(d.daParoleChiave, daParole);
        QCOMPARE(d.campi, campi);
        QCOMPARE(d.vuota(), attese.isEmpty());
    }

    void visura()
    {
        const QVariantMap record{
            {"ragioneSociale", "Alfa S.r.l."},
            // Plain values inside a list say nothing of their key: skipped, no path.
            {"ateco", QVariantList{"47.91.10", "62.01"}},
            {"activities",
             QVariantList{QVariantMap{{"description", "Vendita online di abbigliamento"}, {"code", "85.59"}},
                          QVariantMap{{"description", "  "}}, "testo sciolto"}},
            // Only the entry's own key counts: "code" is ignored even under "atecoPrimario".
            {"atecoPrimario", QVariantMap{{"code", "68.10"}, {"Attività", "Produzione di software"}}},
            {"dati", QVariantMap{{"codice_ATECO", "96.09.05 - tatuaggi"}, {"vuoto", QVariant()}, {"numero", 7}}},
            {"gruppi", QVariantList{QVariant(QVariantList{QVariantMap{{"settore", "Formazione aziendale"}}})}},
        };
        const DeduzioneOggettoSociale d = OggettoSocialeService::deduciDaVisura(record);
        QCOMPARE(d.campi, QStringList({"activities[].code", "activities[].description", "atecoPrimario.Attività",
                                       "atecoPrimario.code", "dati.codice_ATECO", "dati.numero", "dati.vuoto",
                                       "gruppi[][].settore", "ragioneSociale"}));
        QCOMPARE(d.atecoLetti, QStringList({"96.09.05"}));
        QCOMPARE(d.ids, QStringList({"software_produzione", "ecommerce", "tatuaggi", "formazione"}));
        QVERIFY(d.daParoleChiave);
    }

    void visuraVuota()
    {
        const DeduzioneOggettoSociale d = OggettoSocialeService::deduciDaVisura({});
        QVERIFY(d.vuota());
        QVERIFY(d.campi.isEmpty());
        QVERIFY(!d.daParoleChiave);
        // A hash nested in the record is read like a map.
        const QVariantMap conHash{{"dati", QVariantHash{{"ateco", "62.02.00"}}}};
        QCOMPARE(OggettoSocialeService::deduciDaVisura(conHash).ids, QStringList({"it_consulenza"}));
    }

    void visuraProfondita()
    {
        // Maps: entries down to depth 6 are read, nothing below.
        const DeduzioneOggettoSociale d = OggettoSocialeService::deduciDaVisura(catena(9));
        QStringList attesi;
        QString prefisso;
        for (int i = 0; i <= 6; ++i) {
            attesi << prefisso + QStringLiteral("descrizione");
            prefisso += QStringLiteral("sub.");
        }
        QCOMPARE(d.campi, attesi);

        // A list and each of its items count one level each.
        const QVariantMap liste{
            {"a",
             QVariantList{QVariantMap{
                 {"b", QVariantList{QVariantMap{
                           {"c", QVariantList{QVariantMap{{"f", "sei"}, {"d", QVariantMap{{"e", "sette"}}}}}}}}}}}}};
        QCOMPARE(OggettoSocialeService::deduciDaVisura(liste).campi, QStringList({"a[].b[].c[].f"}));
    }

    void visuraLimitePercorsi()
    {
        // Past 200 recorded paths no further map is entered...
        QVariantMap annidate;
        for (int i = 0; i < 300; ++i)
            annidate.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')),
                            QVariantMap{{"descrizione", "vendita online"}});
        const DeduzioneOggettoSociale d = OggettoSocialeService::deduciDaVisura(annidate);
        QCOMPARE(d.campi.size(), 201);
        QCOMPARE(d.campi.last(), QStringLiteral("k200.descrizione"));
        QCOMPARE(d.ids, QStringList({"ecommerce"}));

        // ...but the leaves of the map being read are all kept.
        QVariantMap piatte;
        for (int i = 0; i < 300; ++i)
            piatte.insert(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("x"));
        piatte.insert(QStringLiteral("zz"), QVariantMap{{"ateco", "62.01"}});
        const DeduzioneOggettoSociale p = OggettoSocialeService::deduciDaVisura(piatte);
        QCOMPARE(p.campi.size(), 300);
        QVERIFY(p.vuota());
    }
};

VT_TEST(TstOggettoSociale)
#include "tst_oggetto_sociale.moc"

// The price list with its product codes, and the Fatture in Cloud link.
#include "ambiente.h"

#include "services/anagrafica/listino_service.h"
#include "services/profilo/fic_service.h"
#include "test_registry.h"

#include "store/fault_injecting_store.h"

namespace {

// The same service object serves every test, so a test starts from an empty price list only
// because init() builds a new Ambiente for it.
ListinoService &listino()
{
    return ListinoService::instance();
}

// Leaves the id unset, so salva() adds the result as a new product. With the default empty codice,
// salva() also takes the next number from the counter; a non-empty one is stored as typed.
ProdottoListino prodotto(const QString &descrizione, const QString &codice = {})
{
    ProdottoListino p;
    p.descrizione = descrizione;
    p.codice = codice;
    p.prezzoUnitario = 12.5;
    return p;
}

QString codiceDi(const ProdottoListino &p)
{
    return p.codice;
}

} // namespace

// Each test drives the service and then checks the stored documents through env, since what a call
// returns and what is written can differ. Paths given to env are relative; env->percorso() turns
// them into the full path that the store's fault rules need.
class ListinoFicTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> env;

    // The last number handed out, not the next one. An invalid value becomes 0 through toInt(), so
    // a test that must prove the document was never created checks exists() instead.
    int contatore() { return env->read(QStringLiteral("meta/listino")).get(QStringLiteral("progressivo")).toInt(); }

private slots:
    // Qt Test calls init() and cleanup() around every test function and every data row, so no
    // documents, faults or scripted answers carry over.
    void init() { env = std::make_unique<Ambiente>(); }
    void cleanup() { env.reset(); }

    // The steps build on each other: the counter goes to 1 with P0001, stays there for X-1,
    // reaches 2 with P0002, and 3 with P0003 after the deletion. Adding a save in between shifts
    // the later codes.
    void codiciProgressivi()
    {
        ProdottoListino primo = prodotto(QStringLiteral("  Consulenza "));
        // A unit made of blanks must end up as a stored null, not as blanks and not as a missing
        // field.
        primo.unitaMisura = QStringLiteral("   ");
        const ProdottoListino salvato = vt_test::await(listino().salva(primo));
        QCOMPARE(salvato.codice, QStringLiteral("P0001"));
        QVERIFY(!salvato.id.isEmpty());
        QCOMPARE(salvato.descrizione, QStringLiteral("  Consulenza ")); // returned as given
        QCOMPARE(contatore(), 1);
        const DocumentSnapshot d = env->read(QStringLiteral("listino_prodotti/") + salvato.id);
        QCOMPARE(d.get(QStringLiteral("descrizione")).toString(), QStringLiteral("Consulenza"));
        // Both halves matter: contains() proves the key was written, and the invalid QVariant
        // proves that its value is null.
        QVERIFY(d.contains(QStringLiteral("unitaMisura")) && !d.get(QStringLiteral("unitaMisura")).isValid());
        // A new product gets createdAt alone; updatedAt first appears when the product is saved
        // again.
        QVERIFY(d.contains(QStringLiteral("createdAt")) && !d.contains(QStringLiteral("updatedAt")));

        // A code typed by the user is kept and the counter does not move.
        QCOMPARE(codiceDi(vt_test::await(listino().salva(prodotto(QStringLiteral("Stampa"), QStringLiteral("X-1"))))),
                 QStringLiteral("X-1"));
        QCOMPARE(contatore(), 1);

        // Deleting the highest code never gives it out again.
        const ProdottoListino secondo = vt_test::await(listino().salva(prodotto(QStringLiteral("Ore"))));
        QCOMPARE(secondo.codice, QStringLiteral("P0002"));
        vt_test::await(listino().elimina(secondo.id));
        QCOMPARE(codiceDi(vt_test::await(listino().salva(prodotto(QStringLiteral("Viaggio"))))),
                 QStringLiteral("P0003"));

        // An existing product is merged and returned as given.
        ProdottoListino modificato = salvato;
        // The copy carries the id from the first save, which is what makes salva() update that
        // document instead of adding another.
        modificato.prezzoUnitario = 99;
        QCOMPARE(vt_test::await(listino().salva(modificato)), modificato);
        const DocumentSnapshot m = env->read(QStringLiteral("listino_prodotti/") + salvato.id);
        QCOMPARE(m.get(QStringLiteral("prezzoUnitario")).toDouble(), 99.0);
        // createdAt is not among the values changed here, so its presence shows that the save
        // merged into the document and did not replace it.
        QVERIFY(m.contains(QStringLiteral("updatedAt")) && m.contains(QStringLiteral("createdAt")));
    }

    // A code is taken before the product is added: when the add fails the
    // number stays used.
    void aggiuntaFallita()
    {
        // Uses P0001 and leaves the counter at 1, so the failed save below is the one that takes
        // number 2.
        vt_test::await(listino().salva(prodotto(QStringLiteral("Uno"))));
        // The fault covers commits on the product collection, not on meta/listino. The counter's
        // own commit therefore succeeds and the failure hits the add that follows it.
        const int guasto =
            env->store.faults().failWith(FaultInjectingStore::Commit, env->percorso(QStringLiteral("listino_prodotti")),
                                         QStringLiteral("unavailable"));
        QCOMPARE(codiceErrore(listino().salva(prodotto(QStringLiteral("Due")))), QStringLiteral("unavailable"));
        // The rule has to go before the next save, which would otherwise fail in the same way and
        // use up number 3.
        env->store.faults().remove(guasto);
        QCOMPARE(contatore(), 2);
        QCOMPARE(codiceDi(vt_test::await(listino().salva(prodotto(QStringLiteral("Tre"))))), QStringLiteral("P0003"));
    }

    // Of the four documents, c has no description and d holds its price as text; both are left out
    // without failing the whole list. The remaining two come out by description, so b precedes a
    // despite the order of their ids.
    void listaECerca()
    {
        env->put(QStringLiteral("listino_prodotti/a"), {{"descrizione", "stampa"}, {"codice", "P0002"}});
        env->put(QStringLiteral("listino_prodotti/b"), {{"descrizione", "Consulenza"}, {"aliquota", 10}});
        env->put(QStringLiteral("listino_prodotti/c"), {{"codice", "P0003"}});
        env->put(QStringLiteral("listino_prodotti/d"), {{"descrizione", "Guasto"}, {"prezzoUnitario", "12,50"}});
        const QList<ProdottoListino> lista = primaLista(listino().streamProdotti());
        QCOMPARE(lista.size(), 2);
        QCOMPARE(lista.at(0).descrizione, QStringLiteral("Consulenza"));
        QCOMPARE(lista.at(0).aliquota, 10.0);
        // Document a stores no aliquota, so the model falls back to 22; b keeps its own 10.
        QCOMPARE(lista.at(1).aliquota, 22.0);

        // The search text is trimmed before the comparison, so the surrounding blanks still find
        // document b.
        QCOMPARE(vt_test::await(listino().cercaPerDescrizione(QStringLiteral("  Consulenza ")))->id,
                 QStringLiteral("b"));
        // The match is case-sensitive: this differs from the stored description in its first
        // letter alone and finds nothing.
        QVERIFY(!vt_test::await(listino().cercaPerDescrizione(QStringLiteral("consulenza"))));
        // Text that is blank after trimming gives no result rather than an error.
        QVERIFY(!vt_test::await(listino().cercaPerDescrizione(QStringLiteral("  "))));
    }

    // Without a user, reads answer as if nothing were stored, while writes fail with
    // unauthenticated. The product is stored before signing out so that the empty answers can't
    // come from an empty collection.
    void senzaUtente()
    {
        env->put(QStringLiteral("listino_prodotti/a"), {{"descrizione", "Consulenza"}});
        env->esci();
        QVERIFY(primaLista(listino().streamProdotti()).isEmpty());
        QVERIFY(!vt_test::await(listino().cercaPerDescrizione(QStringLiteral("Consulenza"))));
        QCOMPARE(codiceErrore(listino().salva(prodotto(QStringLiteral("Nuovo")))), QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(listino().elimina(QStringLiteral("a"))), QStringLiteral("unauthenticated"));
        // The user is checked before a number is taken, so the refused save must not even create
        // the counter document.
        QVERIFY(!env->read(QStringLiteral("meta/listino")).exists());
        QCOMPARE(env->lista(QStringLiteral("listino_prodotti")).size(), 1);
    }

    void importaDaFic()
    {
        auto fn = env->callableScritte();
        fn->risultati.insert(QStringLiteral("ficImportProducts"), QVariantMap{{"importati", 4}});
        QCOMPARE(vt_test::await(listino().importaDaFic()), 4);
        // Same number, but as text: the count is not converted from a string, and the call fails
        // instead of returning 4 or 0.
        fn->risultati.insert(QStringLiteral("ficImportProducts"), QVariantMap{{"importati", "4"}});
        QCOMPARE(codiceErrore(listino().importaDaFic()), QStringLiteral("type-error"));
    }

    // ---- Fatture in Cloud ------------------------------------------------------

    void sincronizza_data()
    {
        QTest::addColumn<QVariant>("risultato");
        QTest::addColumn<int>("emesse");
        QTest::addColumn<int>("ricevute");
        // Missing counts are read as 0, not as an error.
        QTest::newRow("empty map") << QVariant(QVariantMap{}) << 0 << 0;
        QTest::newRow("fractions dropped") << QVariant(QVariantMap{{"emesse", 3.0}, {"ricevute", 2}}) << 3 << 2;
        // A null count is 0 as well, and 1.9 becomes 1: fractions are cut off, not rounded.
        QTest::newRow("nulls") << QVariant(QVariantMap{{"emesse", QVariant()}, {"ricevute", 1.9}}) << 0 << 1;
    }
    void sincronizza()
    {
        QFETCH(QVariant, risultato);
        QFETCH(int, emesse);
        QFETCH(int, ricevute);
        auto fn = env->callableScritte();
        fn->risultati.insert(QStringLiteral("ficSync"), risultato);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(vt_test::await(FicService::instance().sincronizza()), (SincronizzazioneFic{emesse, ricevute}));
    }

    void sincronizzaErrori()
    {
        // The local backend: the account is not linked.
        QCOMPARE(codiceErrore(FicService::instance().sincronizza()), QStringLiteral("failed-precondition"));
        // Scripted answers must be installed after the check above, which relies on the local
        // backend replying by itself.
        auto fn = env->callableScritte();
        // The function succeeds here but returns a string where a map is expected, which is a type
        // error and not a result with zero counts.
        fn->risultati.insert(QStringLiteral("ficSync"), QVariant(QStringLiteral("ok")));
        QCOMPARE(codiceErrore(FicService::instance().sincronizza()), QStringLiteral("type-error"));
    }

    // An answer that arrives without a url entry is turned into a PlatformException with a message
    // for the user, and the browser must not be touched.
    void collegaSenzaUrl()
    {
        auto fn = env->callableScritte();
        fn->risultati.insert(QStringLiteral("ficAuthUrl"), QVariantMap{{"altro", 1}});
        try {
            vt_test::await(FicService::instance().collega());
            QFAIL("doveva fallire");
        } catch (const PlatformException &e) {
            QCOMPARE(e.message(), QStringLiteral("URL di autorizzazione non disponibile."));
        }
        QVERIFY(env->piattaforma.device.urlOpener->opened.isEmpty());
    }

    // The aperture column counts attempts to open the address, including the one that the in-app
    // view refuses.
    void collega_data()
    {
        QTest::addColumn<bool>("vistaInterna");
        QTest::addColumn<int>("aperture");
        QTest::newRow("in-app view opens it") << true << 1;
        QTest::newRow("in-app view cannot: the default browser") << false << 2;
    }
    void collega()
    {
        QFETCH(bool, vistaInterna);
        QFETCH(int, aperture);
        auto fn = env->callableScritte();
        const QUrl url(QStringLiteral("https://auth.example.org/oauth?x=1"));
        fn->risultati.insert(QStringLiteral("ficAuthUrl"), QVariantMap{{"url", url.toString()}});
        auto opener = env->piattaforma.device.urlOpener;
        opener->inAppOpens = vistaInterna;
        opener->opens = false; // not looked at
        // Has to complete without an exception in both rows, since await() would let it out of the
        // test here.
        vt_test::await(FicService::instance().collega());
        // Must come before first(): a failed QCOMPARE leaves the function, so the lines below
        // never look into an empty list.
        QCOMPARE(opener->opened.size(), aperture);
        QCOMPARE(opener->opened.first().mode, LaunchMode::InAppBrowserView);
        for (const auto &o : opener->opened)
            QCOMPARE(o.url, url);
        // In the fallback row the same address is tried twice, first in the in-app view and then
        // in the default browser.
        if (aperture == 2)
            QCOMPARE(opener->opened.last().mode, LaunchMode::PlatformDefault);
    }
};

VT_TEST(ListinoFicTest)
#include "tst_listino_fic.moc"

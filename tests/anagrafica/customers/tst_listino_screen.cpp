// The price list driven as a user would, on the embedded store: add from
// "Nuovo", edit in a sheet and in the right pane, pick for an invoice, delete,
// and what it refuses.
#include "customers_support.h"
#include "test_registry.h"

#include "screens/anagrafica/form_prodotto.h"
#include "screens/anagrafica/listino_screen.h"
#include "services/anagrafica/listino_service.h"
#include "widgets/foldable.h"
#include "widgets/vt_fab.h"

#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace customers_test;

// Every test acts through the widgets, finding them by object name, and checks the outcome on the
// screen, in the messages and in the store. Saves and stream updates arrive later than the click
// that causes them, hence the waits with finche and vedo.
class ListinoScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    QString col() const { return m_amb->utente() + QStringLiteral("/listino_prodotti"); }
    // Writes the document directly, with the code given by the test, so neither the form nor the
    // automatic numbering is involved.
    void prodotto(const QString &id, const QString &codice, const QString &descrizione, double prezzo, double aliquota)
    {
        m_amb->fx->store.put(col() + QLatin1Char('/') + id, {{QStringLiteral("codice"), codice},
                                                             {QStringLiteral("descrizione"), descrizione},
                                                             {QStringLiteral("prezzoUnitario"), prezzo},
                                                             {QStringLiteral("aliquota"), aliquota}});
    }
    // Reads the raw document, whereas salvati goes through the service and sees the products as
    // the screen does.
    QVariantMap letto(const QString &id) { return m_amb->fx->store.read(col() + QLatin1Char('/') + id).data(); }
    QList<ProdottoListino> salvati() { return vt_test::await(firstOf(ListinoService::instance().streamProdotti())); }

    // The width decides the layout: at 800 there is one pane and a form opens in a sheet, at 1440
    // the form stands beside the list.
    ListinoScreen *schermo(int larghezza, bool scelta = false)
    {
        auto *s = m_amb->mostra(new ListinoScreen(scelta), larghezza);
        return s;
    }
    // Finds the row through its "prodottoId" property. The tests look it up again before each tap
    // rather than keep a pointer across list updates.
    QWidget *riga(QWidget *s, const QString &id) { return rigaCon(s, "prodottoId", id); }
    // Fills the open form and saves.
    void compila(FormProdotto *f, const QString &descrizione, const QString &prezzo, const QString &aliquota)
    {
        // findChild gives null when no child has that name and type, so renaming a field in the
        // form makes this helper crash instead of failing a check.
        auto *d = f->findChild<QPlainTextEdit *>(QStringLiteral("prodottoDescrizione"));
        d->setPlainText(descrizione);
        scrivi(f->findChild<QLineEdit *>(QStringLiteral("prodottoPrezzo")), prezzo);
        scrivi(f->findChild<QLineEdit *>(QStringLiteral("prodottoAliquota")), aliquota);
        // The click only starts the save. The caller must wait for the message or for the store
        // before checking the result.
        f->findChild<QPushButton *>(QStringLiteral("prodottoSalva"))->click();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void aggiungiModificaElimina()
    {
        auto *s = schermo(800);
        QVERIFY(!s->duePannelli());
        // The empty-list notice shows up only after the screen has had its turn to load, so it is
        // waited for before going on.
        QVERIFY(finche([&] { return s->findChild<QWidget *>(QStringLiteral("listinoVuoto")); }));

        // Add from "Nuovo": a sheet with the new-product form.
        s->findChild<VtFab *>(QStringLiteral("listinoNuovo"))->click();
        QVERIFY(finche([&] { return m_amb->nelModale<FormProdotto>() != nullptr; }));
        auto *form = m_amb->nelModale<FormProdotto>();
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("formProdottoTitolo"))->text(),
                 QStringLiteral("Nuovo prodotto"));
        // A new product starts with the 22 percent rate already filled in.
        QCOMPARE(form->campi().aliquota, QStringLiteral("22"));
        compila(form, QStringLiteral("Consulenza"), QStringLiteral("1.234,50"), QStringLiteral("4,5"));
        QVERIFY(m_amb->vedo(QStringLiteral("Prodotto salvato ✓")));
        QVERIFY(!m_amb->modale());
        QVERIFY(finche([&] { return s->mostrati().size() == 1; }));
        // A copy, because the edit and the delete below change the list while the id is still
        // needed.
        const ProdottoListino p = s->mostrati().first();
        // The code is not typed anywhere: the first product of an empty list receives P0001. The
        // price "1.234,50" was read as 1234.5, with the dot for thousands and the comma for
        // decimals.
        QCOMPARE(p.codice, QStringLiteral("P0001"));
        QCOMPARE(p.prezzoUnitario, 1234.5);
        QCOMPARE(p.aliquota, 4.5);

        // Edit: a tap on the row opens its form in a sheet, with 4,5 as typed.
        QVERIFY(finche([&] { return riga(s, p.id); }));
        tocca(riga(s, p.id));
        QVERIFY(finche([&] { return m_amb->nelModale<FormProdotto>() != nullptr; }));
        // The pointer is fetched again, since the previous form belonged to the sheet that has
        // closed.
        form = m_amb->nelModale<FormProdotto>();
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("formProdottoTitolo"))->text(),
                 QStringLiteral("Modifica prodotto"));
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("formProdottoCodice"))->text(),
                 QStringLiteral("Codice P0001"));
        QCOMPARE(form->campi().aliquota, QStringLiteral("4,5"));
        QCOMPARE(form->campi().prezzo, QStringLiteral("1234,50")); // money: both cents
        compila(form, QStringLiteral("Consulenza senior"), QStringLiteral("1234,5"), QStringLiteral("4,5"));
        // Waits on the stored document and not on the message, because the text of the first save
        // is identical and could still be showing.
        QVERIFY(finche(
            [&] { return letto(p.id).value(QStringLiteral("descrizione")) == QLatin1String("Consulenza senior"); }));
        QCOMPARE(letto(p.id).value(QStringLiteral("aliquota")).toDouble(), 4.5);
        // An edit must not number the product again.
        QCOMPARE(letto(p.id).value(QStringLiteral("codice")).toString(), QStringLiteral("P0001"));

        // Delete: "Annulla" keeps it, "Elimina" removes it.
        QVERIFY(finche([&] { return riga(s, p.id) && !m_amb->modale(); }));
        riga(s, p.id)->findChild<QToolButton *>(QStringLiteral("prodottoElimina"))->click();
        m_amb->rispondi(QStringLiteral("vtConfermaAnnulla"));
        // Reads what is stored, since a row still on screen would not prove that the product
        // survived.
        QCOMPARE(salvati().size(), 1);
        riga(s, p.id)->findChild<QToolButton *>(QStringLiteral("prodottoElimina"))->click();
        m_amb->rispondi(QStringLiteral("vtConfermaAzione"));
        QVERIFY(m_amb->vedo(QStringLiteral("Prodotto eliminato.")));
        QVERIFY(finche([&] { return s->mostrati().isEmpty(); }));
    }

    void rifiutaCioCheNonLegge()
    {
        auto *s = schermo(800);
        s->findChild<VtFab *>(QStringLiteral("listinoNuovo"))->click();
        QVERIFY(finche([&] { return m_amb->nelModale<FormProdotto>() != nullptr; }));
        auto *form = m_amb->nelModale<FormProdotto>();
        // Two commas cannot be read as a number, so the price is refused instead of being cut to
        // 12 or 12,3.
        compila(form, QStringLiteral("Ore"), QStringLiteral("12,3,4"), QStringLiteral("22"));
        QVERIFY(m_amb->vedo(QStringLiteral("Prezzo non valido: scrivilo come 1.234,50.")));
        // The price is now readable and the check gets as far as the rate. An empty rate is
        // refused, not taken as zero.
        compila(form, QStringLiteral("Ore"), QStringLiteral("12"), QString());
        QVERIFY(m_amb->vedo(QStringLiteral("Inserisci l'aliquota IVA.")));
        // Lets pending work run first, so that a sheet closing late or a delayed write would show
        // up in the two checks below.
        scorri();
        QVERIFY(m_amb->modale()); // still open, nothing stored
        QVERIFY(salvati().isEmpty());

        // A failed write keeps the form open with what was typed.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit, m_amb->utente(), QStringLiteral("unavailable"),
                                           1);
        // These values are all acceptable, so only the injected failure can stop this save.
        compila(form, QStringLiteral("Ore"), QStringLiteral("12"), QStringLiteral("22"));
        QVERIFY(m_amb->vedoInizio(QStringLiteral("Errore: ")));
        QVERIFY(m_amb->modale());
        // The field still holds "12" as typed; rebuilding the form from a product would show
        // "12,00".
        QCOMPARE(form->campi().prezzo, QStringLiteral("12"));
    }

    void duePannelli()
    {
        prodotto(QStringLiteral("a"), QStringLiteral("P0001"), QStringLiteral("Assistenza"), 50, 22);
        prodotto(QStringLiteral("b"), QStringLiteral("P0002"), QStringLiteral("Bollo"), 2, 0);
        auto *s = schermo(1440);
        QVERIFY(finche([&] { return s->mostrati().size() == 2; }));
        QVERIFY(s->duePannelli());
        // Until a row is selected, the right pane shows a placeholder.
        QVERIFY(s->findChild<QWidget *>(QStringLiteral("listinoSegnaposto"))->isVisible());

        // A tap selects: the form stands on the right, no sheet.
        tocca(riga(s, QStringLiteral("b")));
        QVERIFY(finche([&] { return s->findChild<FormProdotto *>() != nullptr; }));
        QVERIFY(!m_amb->modale());
        QCOMPARE(s->selezionato(), std::optional<QString>(QStringLiteral("b")));
        // The selected row is recognised by its own object name, and its property must carry the
        // id that was tapped.
        QVERIFY(finche([&] { return s->findChild<QWidget *>(QStringLiteral("prodottoRigaScelta")); }));
        QCOMPARE(s->findChild<QWidget *>(QStringLiteral("prodottoRigaScelta"))->property("prodottoId").toString(),
                 QStringLiteral("b"));

        // This pointer is kept to compare with the form found after the save.
        auto *form = s->findChild<FormProdotto *>();
        compila(form, QStringLiteral("Marca da bollo"), QStringLiteral("2"), QStringLiteral("0"));
        QVERIFY(m_amb->vedo(QStringLiteral("Prodotto salvato ✓")));
        QVERIFY(finche([&] {
            return letto(QStringLiteral("b")).value(QStringLiteral("descrizione")) == QLatin1String("Marca da bollo");
        }));
        // A rate of 0 is a real value for an exempt item and must not be replaced by the default
        // 22.
        QCOMPARE(letto(QStringLiteral("b")).value(QStringLiteral("aliquota")).toDouble(), 0.0);
        scorri();
        QCOMPARE(s->selezionato(), std::optional<QString>(QStringLiteral("b")));
        // Comparing pointers proves that the update coming back from the store did not rebuild the
        // form under the user's hands.
        QCOMPARE(s->findChild<FormProdotto *>(), form); // the same form stays

        // Deleted elsewhere: its form leaves the pane.
        m_amb->fx->store.remove(col() + QStringLiteral("/b"));
        // Both must go: a selection left behind would name a missing product, and a form left
        // behind could save it again.
        QVERIFY(finche([&] { return !s->selezionato() && !s->findChild<FormProdotto *>(); }));

        // A narrow window: one pane, and a tap opens the sheet.
        m_amb->finestra->resize(800, 900);
        // The layout is decided again when the resize is handled, so the event loop runs before
        // the check.
        scorri();
        QVERIFY(!s->duePannelli());
        tocca(riga(s, QStringLiteral("a")));
        QVERIFY(finche([&] { return m_amb->nelModale<FormProdotto>() != nullptr; }));
    }

    void scegliePerLaFattura()
    {
        prodotto(QStringLiteral("a"), QStringLiteral("P0001"), QStringLiteral("Assistenza"), 50, 22);
        prodotto(QStringLiteral("b"), QStringLiteral("P0002"), QStringLiteral("Bollo"), 2, 0);
        auto *radice = m_amb->mostra(new QWidget, 1440);
        // scegli finishes only when the user picks or goes back, so it is started without waiting.
        // The result has two levels: the outer optional is set when the coroutine ends, the inner
        // one only when a product was chosen.
        auto scelto = avvia(ListinoScreen::scegli(radice));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        auto *s = qobject_cast<ListinoScreen *>(m_amb->nav->top());
        QVERIFY(s);
        QVERIFY(finche([&] { return s->mostrati().size() == 2; }));
        // A picker never splits and offers neither delete nor import.
        QVERIFY(!s->duePannelli());
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo"))->text(), QStringLiteral("Scegli prodotto"));
        QVERIFY(!s->findChild<QToolButton *>(QStringLiteral("prodottoElimina")));
        QVERIFY(!s->findChild<QToolButton *>(QStringLiteral("listinoImporta")));
        QVERIFY(s->findChild<QToolButton *>(QStringLiteral("vtPageIndietro"))->isVisible());

        // Search by code, case aside.
        scrivi(s->findChild<QLineEdit *>(QStringLiteral("listinoCerca")), QStringLiteral("  p0002 "));
        // Checked right after typing, without a wait: the search acts on the list already loaded.
        // Blanks around the text are ignored.
        QCOMPARE(s->mostrati().size(), 1);
        tocca(riga(s, QStringLiteral("b")));
        QVERIFY(finche([&] { return scelto->has_value(); }));
        // The first star reaches the outer optional and the second the chosen product, which must
        // be present.
        QVERIFY(**scelto);
        QCOMPARE((**scelto)->descrizione, QStringLiteral("Bollo"));
        QCOMPARE((**scelto)->aliquota, 0.0);
        // The picker leaves the stack by itself once a row is tapped.
        QCOMPARE(m_amb->nav->depth(), 1);

        // Going back gives nothing.
        auto niente = avvia(ListinoScreen::scegli(radice));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        m_amb->nav->top()->findChild<QToolButton *>(QStringLiteral("vtPageIndietro"))->click();
        QVERIFY(finche([&] { return niente->has_value(); }));
        // The coroutine has ended, but the inner optional is empty: going back is an ordinary
        // outcome, not an error.
        QVERIFY(!**niente);
    }

    void importaDaFic()
    {
        auto *s = schermo(800);
        auto *importa = s->findChild<QToolButton *>(QStringLiteral("listinoImporta"));
        // The local backend has no account linked.
        importa->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Prima collega Fatture in Cloud (pulsante + → Registra incasso).")));
        // The button comes back only when the failed import has ended; a click on a disabled
        // button would do nothing.
        QVERIFY(finche([&] { return importa->isEnabled(); }));
        // Clears the first message so that the next one can be seen.
        m_amb->messaggi()->clearSnackBars();
        // Puts a fake answer behind the same callable, this time reporting success with zero
        // products. The screen must then say there is nothing to import instead of announcing an
        // import of 0.
        m_amb->fx->functionsEngine->registerCallable(QStringLiteral("ficImportProducts"),
                                                     [](CallContext, QVariant) -> QCoro::Task<QVariant> {
                                                         co_return QVariantMap{{QStringLiteral("importati"), 0}};
                                                     });
        importa->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Nessun prodotto da importare.")));
    }
};

VT_TEST(ListinoScreenTest)
#include "tst_listino_screen.moc"

// The invoice lists: sorting and search, what each row says, the empty
// states and the header view, a failing stream said on the page, rows built
// as the list scrolls, and the detail beside or over the list.
#include "ambiente_liste.h"
#include "test_registry.h"

#include "screens/fatture/codice_sdi_card.h"
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "screens/fatture/lista_documenti_view.h"
#include "screens/schermate.h"
#include "services/fatture/scadenzario_service.h"
#include "widgets/errore_caricamento.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace liste_test;

namespace {

// Builds one row with the fields the list reads: amount and date both marked as known, the due
// date equal to the document date. The time is fixed at 10:00, so two rows of one day tie on their
// date unless a test sets another hour. An invoice without a number is passed as nullopt.
ScadenzaFattura voceListe(const QString &id, const QString &controparte, std::optional<QString> numero, QDate data,
                          double importo = 100, FonteScadenza fonte = FonteScadenza::emessa)
{
    ScadenzaFattura s;
    s.id = id;
    s.controparte = controparte;
    s.numero = std::move(numero);
    s.data = QDateTime(data, QTime(10, 0));
    s.scadenza = s.data;
    s.importo = importo;
    s.importoNoto = true;
    s.dataNota = true;
    s.fonte = fonte;
    return s;
}

// Four invoices given out of date order. "b" and "d" share 1 February 2026, "c" has no number, and
// "rossi" stands in the name of "a" but in the number of "b", so one search has to look in both
// fields.
QList<ScadenzaFattura> campione()
{
    return {voceListe("a", "Rossi S.r.l.", "12", QDate(2026, 1, 5)),
            voceListe("c", "Verdi", std::nullopt, QDate(2025, 12, 1)),
            voceListe("b", "Bianchi", "ROSSI-1", QDate(2026, 2, 1)), voceListe("d", "Neri", "7", QDate(2026, 2, 1))};
}

QStringList ids(const QList<ScadenzaFattura> &l)
{
    QStringList out;
    for (const auto &s : l)
        out << s.id;
    return out;
}

// The row ids in the order they stand.
QStringList righe(QWidget *pagina)
{
    // The name prefix is needed because the detail screen carries a documentoId too. It also
    // matches the chosen row, whose object name is "listaDocumentiRigaScelta". Visibility is asked
    // relative to the page, so the answer does not depend on the page itself being on screen.
    QList<QWidget *> trovate;
    for (QWidget *w : pagina->findChildren<QWidget *>())
        if (w->property("documentoId").isValid() && w->objectName().startsWith(QLatin1String("listaDocumentiRiga")) &&
            w->isVisibleTo(pagina))
            trovate << w;
    // findChildren follows the object tree, not the layout. Heights are mapped to the page, since
    // a y taken from different parents could not be compared.
    std::sort(trovate.begin(), trovate.end(), [pagina](QWidget *a, QWidget *b) {
        return a->mapTo(pagina, QPoint()).y() < b->mapTo(pagina, QPoint()).y();
    });
    QStringList out;
    for (QWidget *w : trovate)
        out << w->property("documentoId").toString();
    return out;
}

// Builds the page over one stream holding the whole list; pagineScorrendoERicerca uses the other
// constructor, which reads by pages. The main action does nothing, as no test here presses it. A
// null header view means the page has none.
ListaDocumentiView *pagina(Stream<QList<ScadenzaFattura>> stream, QWidget *intestazione = nullptr)
{
    return new ListaDocumentiView(
        QStringLiteral("Fatture ricevute"), QStringLiteral("Le fatture dei tuoi fornitori."), std::move(stream), [] {},
        QStringLiteral("Sincronizza"), QStringLiteral("sync"), QStringLiteral("Nessuna fattura ricevuta."),
        intestazione);
}

// Text of the first label in the empty state, or an empty string when that view is absent or
// hidden. Tests can therefore wait on isEmpty() both for the message to appear and for its
// absence.
QString titoloVuoto(QWidget *p)
{
    auto *v = p->findChild<VtVuoto *>(QStringLiteral("listaDocumentiVuoto"));
    if (!v || !v->isVisibleTo(p))
        return {};
    return v->findChildren<QLabel *>().value(0) ? v->findChildren<QLabel *>().at(0)->text() : QString();
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so every case starts
// with an Ambiente of its own and leaves no documents, pages or injected failures in it for the
// next.
class ListeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

private slots:
    // Runs once, ahead of the first init, so the theme is in place before any widget is built.
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void ricercaEOrdine_data()
    {
        QTest::addColumn<QString>("ricerca");
        QTest::addColumn<QStringList>("attesi");
        // Newest first: "b" and "d" of February 2026, "a" of January, "c" of December 2025. Of the
        // tied pair "b" is written first, and the test brings the result to that form.
        QTest::newRow("senza ricerca tutti, i più recenti prima") << QString() << QStringList{"b", "d", "a", "c"};
        // "b" matches through its number ROSSI-1 and "a" through the name Rossi S.r.l.; the date
        // still decides their order.
        QTest::newRow("rossi trova il nome e il numero") << "rossi" << QStringList{"b", "a"};
        QTest::newRow("spazi attorno e maiuscole non contano") << "  ROSSI " << QStringList{"b", "a"};
        QTest::newRow("per numero") << "7" << QStringList{"d"};
        // "c" holds no number at all, so the search must cope with nullopt and still find the
        // name.
        QTest::newRow("senza numero si cerca solo nel nome") << "verdi" << QStringList{"c"};
        QTest::newRow("nulla corrisponde") << "zzz" << QStringList{};
    }
    void ricercaEOrdine()
    {
        QFETCH(QString, ricerca);
        QFETCH(QStringList, attesi);
        // Called as a static function, so order and search are checked without a page or an event
        // loop.
        QStringList trovati = ids(ListaDocumentiView::_ordinaEFiltra(campione(), ricerca));
        // Two invoices of the same date both appear, in either order.
        if (trovati.size() > 1 && trovati.mid(0, 2) == QStringList{"d", "b"})
            trovati.swapItemsAt(0, 1);
        QCOMPARE(trovati, attesi);
    }

    // Invoices of one day stand by number, the higher first, whenever
    // their forms were opened (the time their dates carry).
    void stessoGiornoPerNumero()
    {
        // The hours run against the numbers: by time the order would be 2, 8, 9, 4, FT 10/2026,
        // while the expected one is FT 10/2026, 9, 8, 4, 2. The number doubles as the id, so the
        // expected list can be read directly.
        QList<ScadenzaFattura> l;
        const QList<std::pair<QString, int>> numeriEOre{{"8", 11}, {"9", 10}, {"2", 14}, {"4", 9}, {"FT 10/2026", 8}};
        for (const auto &[numero, ora] : numeriEOre) {
            ScadenzaFattura s = voceListe(numero, QStringLiteral("Bianchi"), numero, QDate(2026, 3, 5));
            s.data.setTime(QTime(ora, 0));
            l << s;
        }
        // Number 11 is higher than the others but belongs to the day before, so it must come last:
        // the day is compared before the number.
        l << voceListe("ieri", "Bianchi", "11", QDate(2026, 3, 4));
        QCOMPARE(ids(ListaDocumentiView::_ordinaEFiltra(l, QString())),
                 (QStringList{"FT 10/2026", "9", "8", "4", "2", "ieri"}));
    }

    void testiDellaRiga_data()
    {
        // A credit note shows a minus whatever the sign stored, so 50 and -50 give the same text.
        // Its minus is the character U+2212, while a negative invoice keeps the plain hyphen. A
        // no-break space keeps amount and euro sign on one line.
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<double>("importo");
        QTest::addColumn<QString>("atteso");
        const QString meno = QString(QChar(0x2212));
        QTest::newRow("nota di credito negativa") << "TD04" << -50.0 << meno + "50,00\u00A0€";
        QTest::newRow("nota di credito positiva") << "TD04" << 50.0 << meno + "50,00\u00A0€";
        QTest::newRow("fattura") << "TD01" << 1234.5 << "1.234,50\u00A0€";
        // The document type is matched with its case: "td04" is not taken for a credit note, so -7
        // keeps its own sign.
        QTest::newRow("td04 minuscolo è una fattura") << "td04" << -7.0 << "-7,00\u00A0€";
    }
    void testiDellaRiga()
    {
        QFETCH(QString, tipo);
        QFETCH(double, importo);
        QFETCH(QString, atteso);
        ScadenzaFattura s = voceListe("x", "Rossi", "3", QDate(2026, 1, 5), importo);
        s.tipoDocumento = tipo;
        QCOMPARE(ListaDocumentiView::_importoRiga(s), atteso);
    }

    void numeroDataEStato()
    {
        // A missing number is shown as a dash, so the subtitle keeps its shape. Day and month are
        // padded to two digits.
        QCOMPARE(ListaDocumentiView::_sottotitoloRiga(voceListe("x", "R", std::nullopt, QDate(2026, 1, 5))),
                 QStringLiteral("N. — · 05/01/2026"));
        QCOMPARE(ListaDocumentiView::_sottotitoloRiga(voceListe("x", "R", "12/2026", QDate(2026, 3, 9))),
                 QStringLiteral("N. 12/2026 · 09/03/2026"));

        // The word depends on the source of the document. voceListe defaults to an issued invoice,
        // which is collected ("Incassata"); the same row as a received one is paid ("Pagata").
        ScadenzaFattura incassata = voceListe("x", "R", "1", QDate(2026, 1, 5));
        incassata.pagata = true;
        QCOMPARE(ListaDocumentiView::_pillola(incassata), std::optional<QString>(QStringLiteral("Incassata")));
        ScadenzaFattura pagata = incassata;
        pagata.fonte = FonteScadenza::passiva;
        QCOMPARE(ListaDocumentiView::_pillola(pagata), std::optional<QString>(QStringLiteral("Pagata")));
        // 40 paid on account out of 100 leaves 60 open, so the row carries no pill. nullopt stands
        // for no pill, as distinct from an empty text.
        ScadenzaFattura parziale = voceListe("x", "R", "1", QDate(2026, 1, 5), 100);
        Acconto a;
        a.data = parziale.data;
        a.importo = 40;
        parziale.acconti = {a};
        QCOMPARE(ListaDocumentiView::_pillola(parziale), std::nullopt);
    }

    void righeInOrdineEDaiDati()
    {
        auto *p = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value(campione())));
        QVERIFY(finche([&] { return righe(p).size() == 4; }));
        const QStringList ordine = righe(p);
        // The first two are compared as a set because "b" and "d" have the same date. Taking two
        // elements is possible only because the wait above has already established four rows.
        QCOMPARE(QSet<QString>(ordine.begin(), ordine.begin() + 2), (QSet<QString>{"b", "d"}));
        QCOMPARE(ordine.mid(2), (QStringList{"a", "c"}));
        // Names from data as written.
        for (QLabel *l : p->findChildren<QLabel *>(QStringLiteral("rigaControparte")))
            QCOMPARE(l->textFormat(), Qt::PlainText);

        // The page stores the search trimmed, so ricerca() gives back "rossi". The rows left are
        // "a", by name, and "b", by number.
        p->setRicerca(QStringLiteral(" rossi "));
        QCOMPARE(p->ricerca(), QStringLiteral("rossi"));
        QVERIFY(finche([&] { return righe(p).size() == 2; }));
    }

    void vuotoEIntestazione()
    {
        // With a header view an empty list shows that view in place of the empty message. The two
        // exclude each other, as the next checks show in both directions.
        auto *p = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value({}), new CodiceSdiCard));
        QVERIFY(finche([&] { return p->findChild<CodiceSdiCard *>()->isVisibleTo(p); }));
        QCOMPARE(titoloVuoto(p), QString());

        // A search turns it round even on a list with no invoices: the message names the text
        // searched, and the header view is hidden.
        p->setRicerca(QStringLiteral("acme"));
        QVERIFY(finche([&] { return !titoloVuoto(p).isEmpty(); }));
        QCOMPARE(titoloVuoto(p), QStringLiteral("Nessun risultato per \"acme\""));
        QVERIFY(!p->findChild<CodiceSdiCard *>()->isVisibleTo(p));

        // Without a header view the empty state says the page's own text.
        auto *senza = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value({})));
        QVERIFY(finche([&] { return !titoloVuoto(senza).isEmpty(); }));
        QCOMPARE(titoloVuoto(senza), QStringLiteral("Nessuna fattura ricevuta."));
    }

    void flussoCheFallisceSiVedeESiRiprova()
    {
        // Stored before the page opens, so the retry further down has one invoice to bring back.
        m_amb->put(QStringLiteral("fatture/p1"), archivio("A/1", il(2026, 1, 5), 80, false, QStringLiteral("Acme")));
        // The failure is meant for a single listen: the first one fails and the one started by the
        // retry button goes through.
        m_amb->guasti().failWith(FaultInjectingStore::Listen, m_amb->percorso("fatture"),
                                 QStringLiteral("permission-denied"), 1);
        auto *p = m_amb->mostra(pagina(ScadenzarioService::instance().watchPassive()));
        QVERIFY(finche([&] { return p->findChild<ErroreCaricamento *>(QStringLiteral("listaDocumentiErrore")); }));
        QVERIFY(p->errore()->contains(QLatin1String("permission-denied")));
        // A failed read must not look like an empty archive, so neither rows nor the empty message
        // may stand beside the error.
        QVERIFY(righe(p).isEmpty());
        QVERIFY(titoloVuoto(p).isEmpty());

        auto *riprova = p->findChild<ErroreCaricamento *>()->findChild<QAbstractButton *>(
            QStringLiteral("erroreCaricamentoRiprova"));
        QVERIFY(riprova);
        riprova->click();
        // Retrying has to listen again and also clear the error, or the page would show rows and
        // error together.
        QVERIFY(finche([&] { return righe(p) == QStringList{"p1"}; }));
        QVERIFY(!p->errore());
    }

    void righeCostruiteScorrendo()
    {
        QList<ScadenzaFattura> tante;
        // Ids are padded to three digits and the dates rise with the index, so f099 is the newest
        // and must stand first.
        for (int i = 0; i < 100; ++i)
            tante << voceListe(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')),
                               QStringLiteral("Cliente %1").arg(i), QString::number(i), QDate(2026, 1, 1).addDays(i));
        auto *p = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value(tante)));
        // mostrati() counts the invoices the list holds, righeCostruite() the row widgets made so
        // far. The first reaches 100 while the second is still behind, and that gap is what this
        // test is about.
        QVERIFY(finche([&] { return p->mostrati().size() == 100; }));
        scorri();
        QVERIFY(p->righeCostruite() < 100);
        QVERIFY(p->righeCostruite() >= ListaDocumentiView::kRighePerVolta);
        auto *barra = p->findChild<QScrollArea *>(QStringLiteral("listaDocumentiArea"))->verticalScrollBar();
        // Each jump to the bottom lets more rows be built, which lengthens the content, so
        // maximum() is read again at each pass. The bound of 10 makes a list that stops growing
        // fail at the check below instead of looping for ever.
        for (int i = 0; i < 10 && p->righeCostruite() < 100; ++i) {
            barra->setValue(barra->maximum());
            scorri();
        }
        QCOMPARE(p->righeCostruite(), 100);
        QCOMPARE(righe(p).first(), QStringLiteral("f099"));
    }

    // Read a page at a time: the first page alone at first, a longer one
    // as the list scrolls past its end (the rows drawn stay meanwhile),
    // none once the last page was short; a search reads the whole list,
    // and only then.
    void pagineScorrendoERicerca()
    {
        // Here the dates fall as the index rises, so f000 is the newest and the first n elements
        // are the n most recent invoices, as a page read from a store would give them.
        QList<ScadenzaFattura> tante;
        for (int i = 0; i < 250; ++i)
            tante << voceListe(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')),
                               QStringLiteral("Cliente %1").arg(i), QString::number(i), QDate(2027, 1, 1).addDays(-i));
        QList<int> chieste;
        // A page is asked for by its length from the top, not by an offset: 200 returns rows 0 to
        // 199 again. The flag says whether the page came back full: with 250 invoices it is true
        // for 100 and 200 and false for 400, which ends the reading.
        const ListaDocumentiView::Pagine pagine = [&](int quante) {
            chieste << quante;
            return Stream<DashboardFonti::PaginaCrediti>::value({tante.mid(0, quante), quante <= tante.size()});
        };
        // Counts the listens on the whole list, which must stay at zero until a search needs it.
        int ascoltiIntera = 0;
        const Stream<QList<ScadenzaFattura>> intera(
            [&](Stream<QList<ScadenzaFattura>>::Sink sink) -> std::function<void()> {
                ++ascoltiIntera;
                // The value is queued, so it arrives from the event loop after the listen has
                // returned, and the page has to cope with a moment without data.
                QMetaObject::invokeMethod(
                    qApp, [sink, tante] { sink->add(tante); }, Qt::QueuedConnection);
                return [] {};
            });
        auto *p = m_amb->mostra(new ListaDocumentiView(
            QStringLiteral("Fatture emesse"), QString(), pagine, intera, [] {}, QStringLiteral("Nuova fattura"),
            QStringLiteral("add"), QStringLiteral("Nessuna fattura emessa.")));
        QVERIFY(finche([&] { return p->mostrati().size() == ListaDocumentiView::kPrimeRighe; }));
        QCOMPARE(chieste, QList<int>{ListaDocumentiView::kPrimeRighe});
        QCOMPARE(righe(p).first(), QStringLiteral("f000"));

        auto *barra = p->findChild<QScrollArea *>(QStringLiteral("listaDocumentiArea"))->verticalScrollBar();
        // Rows are drawn in steps and pages are read along the way, so several passes are needed;
        // 40 is a limit, not an expected count. The check inside the loop fails if the list is
        // ever blank while a longer page is being read.
        for (int i = 0; i < 40 && p->righeCostruite() < 250; ++i) {
            barra->setValue(barra->maximum());
            scorri();
            QVERIFY(!righe(p).isEmpty());
        }
        QCOMPARE(p->righeCostruite(), 250);
        QCOMPARE(righe(p).last(), QStringLiteral("f249"));
        // The length doubles at each request. 100 and 200 come back full; 400 exceeds the 250
        // invoices, so it is the last.
        QCOMPARE(chieste, (QList<int>{100, 200, 400}));
        // One more scroll at the very end: the short page has already told the list that nothing
        // follows, so no fourth request may start.
        barra->setValue(barra->maximum());
        scorri();
        QCOMPARE(chieste.size(), 3);
        QCOMPARE(ascoltiIntera, 0);

        // A row beyond the pages read is found; back from the search, pages.
        p->setRicerca(QStringLiteral("cliente 24"));
        // "cliente 24" is found in Cliente 24 and in Cliente 240 to 249: 1 + 10 = 11 rows.
        QVERIFY(finche([&] { return righe(p).size() == 11; }));
        QCOMPARE(ascoltiIntera, 1);
        // While the whole list is being read there is no page length, which nullopt expresses.
        QCOMPARE(p->righeChieste(), std::nullopt);
        p->setRicerca(QString());
        // Clearing the search goes back to the length reached before, 400, in a single request.
        // Starting again from 100 would lose the rows already scrolled to.
        QVERIFY(finche([&] { return p->righeChieste() == 400 && p->mostrati().size() == 250; }));
        QCOMPARE(chieste.size(), 4);
    }

    void dettaglioAccantoOSopra()
    {
        // Wide and landscape: the detail in the right pane, the row tinted.
        auto *p = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value(campione())), QSize(1280, 820));
        QVERIFY(finche([&] { return righe(p).size() == 4; }));
        QVERIFY(p->duePannelli());
        // Until a row is chosen the right pane holds a placeholder.
        QVERIFY(p->findChild<QLabel *>(QStringLiteral("listaDocumentiSegnaposto"))->isVisibleTo(p));
        QWidget *riga = p->findChild<QWidget *>(QStringLiteral("listaDocumentiRiga"));
        // Any row will do, so its id is read instead of assumed. It is taken before the click
        // because the chosen row is looked up afterwards under another object name.
        const QString id = riga->property("documentoId").toString();
        QTest::mouseClick(riga, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(finche([&] { return p->findChild<FatturaDettaglioScreen *>() != nullptr; }));
        QCOMPARE(p->scelto()->id, id);
        QCOMPARE(p->findChild<FatturaDettaglioScreen *>()->property("documentoId").toString(), id);
        QCOMPARE(
            p->findChild<QWidget *>(QStringLiteral("listaDocumentiRigaScelta"))->property("documentoId").toString(),
            id);
        // Depth 1 shows that the detail was placed in the pane and not pushed as a page.
        QCOMPARE(m_amb->nav->depth(), 1);

        // Narrow: a tap pushes the detail as a page.
        auto *stretta = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value(campione())), QSize(560, 900));
        QVERIFY(finche([&] { return righe(stretta).size() == 4; }));
        QVERIFY(!stretta->duePannelli());
        QTest::mouseClick(stretta->findChild<QWidget *>(QStringLiteral("listaDocumentiRiga")), Qt::LeftButton, {},
                          QPoint(10, 10));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        QVERIFY(qobject_cast<FatturaDettaglioScreen *>(m_amb->nav->top()));
    }

    void indietroSoloSeAperta()
    {
        auto *radice = m_amb->mostra(pagina(Stream<QList<ScadenzaFattura>>::value({})));
        // The root page has nothing to go back to, so its header hides the back button.
        QVERIFY(!radice->findChild<VtTestataPagina *>()->indietro()->isVisible());
        auto *spinta = pagina(Stream<QList<ScadenzaFattura>>::value({}));
        // The push is started without waiting for its result, so the test can go on while the page
        // is open and close it itself.
        vt_test::avvia(m_amb->nav->push(spinta));
        scorri();
        QVERIFY(spinta->findChild<VtTestataPagina *>()->indietro()->isVisible());
        spinta->findChild<VtTestataPagina *>()->indietro()->click();
        QVERIFY(finche([&] { return m_amb->nav->depth() == 1; }));
    }

    void fattureEmesseDalloStore()
    {
        // The register entry and its archive mirror are one row; the credit
        // note lives in its own list.
        m_amb->put(QStringLiteral("fatture_emesse/fatture_2026_1"),
                   registro("1/2026", il(2026, 1, 10), 100, QStringLiteral("Rossi S.r.l.")));
        // The same invoice 1/2026 now stands in both collections under different ids. The single
        // row expected below keeps the register's id, fatture_2026_1.
        m_amb->put(QStringLiteral("fatture/em_2026_1-2026"), archivio("1/2026", il(2026, 1, 10), 100, true));
        m_amb->put(QStringLiteral("fatture_emesse/note_credito_2026_1"),
                   registro("NC1", il(2026, 1, 12), 40, QStringLiteral("Rossi S.r.l."), {}, QStringLiteral("TD04")));
        Schermate::ListaDocumenti emesse{QStringLiteral("Fatture emesse"),
                                         QString(),
                                         Schermate::ElencoFatture::emesse,
                                         QStringLiteral("Nuova fattura"),
                                         QStringLiteral("add"),
                                         [] {},
                                         QStringLiteral("Nessuna fattura emessa."),
                                         false};
        // static_cast checks nothing at run time, so this holds as long as listaDocumenti really
        // builds a ListaDocumentiView for these settings.
        auto *p = m_amb->mostra(static_cast<ListaDocumentiView *>(Schermate::listaDocumenti(emesse)));
        QVERIFY(finche([&] { return righe(p) == QStringList{"fatture_2026_1"}; }));

        // Same settings with just the source list changed, so a different result can come from
        // nothing else.
        Schermate::ListaDocumenti note = emesse;
        note.elenco = Schermate::ElencoFatture::noteCredito;
        auto *n = m_amb->mostra(static_cast<ListaDocumentiView *>(Schermate::listaDocumenti(note)));
        QVERIFY(finche([&] { return righe(n) == QStringList{"note_credito_2026_1"}; }));
        // Stored as a positive 40 and shown with a minus, because the type is TD04.
        QCOMPARE(n->findChild<QLabel *>(QStringLiteral("rigaImporto"))->text(),
                 QString(QChar(0x2212)) + QStringLiteral("40,00\u00A0€"));
    }
};

VT_TEST(ListeTest)
#include "tst_liste.moc"

// The reconciliation page on the embedded store: a statement imported and
// matched against the stored open invoices, the pairs reviewed and made by
// hand, the confirmation with a write failing half-way and its retry, and
// the import's failures (nothing readable, a file too large, invoices that
// do not arrive in time).
#include "ambiente_banca.h"

#include "schermo_fixture.h"
#include "test_background.h"
#include "test_registry.h"

#include "screens/cassa/riconciliazione_screen.h"
#include "services/cassa/estratto_conto_import_service.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/import_progress.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include "platform/store/fault_injecting_store.h"
#include "platform/store/in_disparte.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace {

const char *kRicEstratto = "Data;Descrizione;Importo\n"
                           "05/03/2025;Bonifico Alfa fattura 1;1.220,00\n"
                           "10/03/2025;Pagamento Fornitore uno;-45,30\n"
                           "12/03/2025;Bonifico Beta residuo;200,00\n"
                           "12/03/2025;Bonifico sconosciuto;999,00\n";

QStringList ricEsiti(const RiconciliazioneScreen *s)
{
    QStringList out;
    for (const RigaRic &r : s->righe())
        out << (r.fattura ? r.fattura->id + (r.automatica ? "*" : "") + (r.selezionata ? "+" : "")
                          : QStringLiteral("-"));
    return out;
}

} // namespace

class RiconciliazioneScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::SchermoFixture> fx;

    QString percorso(const QString &relativo) const { return fx->percorso(relativo); }
    void put(const QString &relativo, const QVariantMap &m) { fx->fx->store.put(percorso(relativo), m); }
    DocumentSnapshot read(const QString &relativo) { return fx->fx->store.read(percorso(relativo)); }
    QString snack() { return fx->messaggi()->corrente(); }

    void semina()
    {
        put("fatture_emesse/R1", bancaRegistro("1", QDate(2025, 3, 1), 1220, "Alfa srl"));
        QVariantMap beta = bancaArchivio("7", QDate(2025, 3, 2), 300, true, "Beta spa");
        beta.insert("acconti", QVariantList{QVariantMap{{"data", QDate(2025, 3, 3).startOfDay()}, {"importo", 100.0}}});
        put("fatture/B7", beta);
        put("fatture/P1", bancaArchivio("F-1", QDate(2025, 3, 8), 45.30, false, "Fornitore uno"));
        QVariantMap pagata = bancaArchivio("9", QDate(2025, 3, 1), 999, true, "Già pagata");
        pagata.insert("pagata", true);
        put("fatture/G9", pagata);
        put("fatture_emesse/R2", bancaRegistro("2", QDate(2025, 1, 10), 80, "Gamma snc"));
    }
    void scegli(const QByteArray &bytes)
    {
        fx->fx->device.fileDialogs->picks.push_back(PickedFile{QStringLiteral("estratto.csv"), QString(), bytes});
    }
    // Starts an import and runs the progress dialog, whose animation follows
    // the manual clock, until it closes; the file is read on a worker thread.
    std::shared_ptr<std::optional<bool>> avviaImport(RiconciliazioneScreen *s)
    {
        auto fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_importa();
            co_return true;
        }(s));
        vt_test::scorri();
        for (int i = 0; i < 200 && !fatto->has_value() && !VtModal::aperti(s).isEmpty(); ++i) {
            fx->clock->advance(100);
            vt_test::scorri(3, 5);
        }
        return fatto;
    }
    void importa(RiconciliazioneScreen *s)
    {
        auto fatto = avviaImport(s);
        QVERIFY(vt_test::finche([&fatto] { return fatto->has_value(); }));
    }
    // Moves the clock (the progress dialog follows it) until pronto holds;
    // the file is read on a worker, so a loaded machine may take a while.
    bool finche(const std::function<bool()> &pronto)
    {
        return QTest::qWaitFor(
            [&] {
                if (pronto())
                    return true;
                fx->clock->advance(100);
                vt_test::scorri(3, 5);
                return pronto();
            },
            20000);
    }
    // The named dialog, once open.
    VtModal *finoAlDialogo(RiconciliazioneScreen *s, const QString &nome)
    {
        VtModal *trovato = nullptr;
        finche([&] {
            for (VtModal *m : VtModal::aperti(s))
                if (m->objectName() == nome)
                    trovato = m;
            return trovato != nullptr;
        });
        return trovato;
    }
    RiconciliazioneScreen *importato()
    {
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli(kRicEstratto);
        importa(s);
        return s;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { fx = std::make_unique<vt_test::SchermoFixture>(QDateTime(QDate(2025, 4, 10), QTime(10, 0))); }
    void cleanup() { fx.reset(); }

    void importaEAbbina()
    {
        auto *s = importato();
        QVERIFY(s->importato());
        QVERIFY(!s->busy());
        // The paid invoice is not open; Beta matches on what is left.
        QCOMPARE(ricEsiti(s), (QStringList{"R1*+", "P1*+", "B7*+", "-"}));
        QCOMPARE(s->crediti().size(), 3);
        QCOMPARE(s->debiti().size(), 1);
        QCOMPARE(s->findChild<QLabel *>("riconciliazioneConteggio")->text(),
                 QStringLiteral("3 abbinati · 4 movimenti"));
        auto *conferma = s->findChild<QPushButton *>("riconciliazioneConferma");
        QCOMPARE(conferma->text(), QStringLiteral("Conferma 3 abbinamenti"));
        QVERIFY(conferma->isEnabled());
        QVERIFY(s->findChild<QWidget *>("riconciliazioneCambiaFile")->isVisible());

        // Unticked and removed with the mouse, then everything back with
        // "Ricalcola".
        auto *tabella = s->findChild<QTableView *>("riconciliazioneTabella");
        const auto clic = [tabella](int riga, int colonna, QPoint dove = {}) {
            const QRect r = tabella->visualRect(tabella->model()->index(riga, colonna));
            QTest::mouseClick(tabella->viewport(), Qt::LeftButton, {}, dove.isNull() ? r.center() : dove);
            vt_test::scorri();
        };
        clic(1, 0);
        const QRect cella = tabella->visualRect(tabella->model()->index(0, 4));
        clic(0, 4, QPoint(cella.right() - 17, cella.center().y()));
        QCOMPARE(ricEsiti(s), (QStringList{"-", "P1*", "B7*+", "-"}));
        QCOMPARE(conferma->text(), QStringLiteral("Conferma 1 abbinamento"));
        s->setSelezionata(0, true); // a row without a pair cannot be ticked
        QCOMPARE(s->daConfermare(), 1);
        s->findChild<QAbstractButton *>("riconciliazioneRicalcola")->click();
        QCOMPARE(ricEsiti(s), (QStringList{"R1*+", "P1*+", "B7*+", "-"}));

        // A narrower tolerance still pairs exact amounts.
        s->_setTolleranza(0);
        QCOMPARE(ricEsiti(s), (QStringList{"R1*+", "P1*+", "B7*+", "-"}));
        // Cancelling the file dialog leaves the statement as it is.
        importa(s);
        QCOMPARE(s->righe().size(), 4);
        QCOMPARE(snack(), QString());
    }

    void diceLeRigheLasciateFuori()
    {
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli(QByteArray(kRicEstratto) + "Totale;;1.374,00\n");
        importa(s);
        QCOMPARE(s->righe().size(), 4);
        QCOMPARE(snack(), QStringLiteral("Righe lasciate fuori: 1 saldo."));
    }

    void leggeSottoIlProgresso()
    {
        // The file is read on a worker under the progress dialog; the page
        // waits busy and the dialog closes on its own when the reading ends.
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli(kRicEstratto);
        auto fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_importa();
            co_return true;
        }(s));
        vt_test::scorri();
        const QList<VtModal *> aperti = VtModal::aperti(s);
        QCOMPARE(aperti.size(), 1);
        QVERIFY(qobject_cast<ProgressDialog *>(aperti.first()));
        QVERIFY(s->busy());
        for (int i = 0; i < 200 && !fatto->has_value(); ++i) {
            fx->clock->advance(100);
            vt_test::scorri(3, 5);
        }
        QVERIFY(fatto->has_value());
        QVERIFY(VtModal::aperti(s).isEmpty());
        QCOMPARE(s->righe().size(), 4);
    }

    void chiudeIlProgressoARigheAbbinate()
    {
        // The open invoices are read and paired under the dialog too, on
        // the readers' threads however few they are here; the dialog closes
        // as the rows are ready, not after running its bar to the end: the
        // clock never moves.
        in_disparte::setSulPosto(0);
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli(kRicEstratto);
        auto fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_importa();
            co_return true;
        }(s));
        const bool finito = vt_test::finche([&fatto] { return fatto->has_value(); }, 20000);
        in_disparte::setSulPosto(-1);
        QVERIFY(finito);
        QVERIFY(VtModal::aperti(s).isEmpty());
        QVERIFY(s->importato() && !s->busy());
        QCOMPARE(ricEsiti(s), (QStringList{"R1*+", "P1*+", "B7*+", "-"}));
        QCOMPARE(s->crediti().size(), 3);
        QCOMPARE(s->debiti().size(), 1);
    }

    void abbinaAMano()
    {
        auto *s = importato();
        auto scelta = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_abbinaManuale(3);
            co_return true;
        }(s));
        vt_test::scorri();
        QList<VtModal *> aperti = VtModal::aperti(s);
        QCOMPARE(aperti.size(), 1);
        auto *cerca = aperti.first()->findChild<QLineEdit *>("abbinaCerca");
        QVERIFY(cerca && cerca->hasFocus());
        // Only the receivable nobody took: Gamma.
        QCOMPARE(aperti.first()->findChildren<QAbstractButton *>("abbinaCandidato").size(), 1);
        cerca->setText("zzz");
        vt_test::scorri();
        QVERIFY(aperti.first()->findChild<QWidget *>("abbinaNessuna"));
        cerca->setText("GAMMA");
        vt_test::scorri();
        auto candidati = aperti.first()->findChildren<QAbstractButton *>("abbinaCandidato");
        QCOMPARE(candidati.size(), 1);
        candidati.first()->click();
        // 999 € for an invoice of 80 €: settling it is asked first.
        QVERIFY(vt_test::finche([s] {
            return !VtModal::aperti(s).isEmpty() &&
                   VtModal::aperti(s).first()->objectName() == QLatin1String("riconciliazioneOltreResiduo");
        }));
        VtModal::aperti(s).first()->findChild<QAbstractButton *>("oltreResiduoConferma")->click();
        QVERIFY(vt_test::finche([&scelta] { return scelta->has_value(); }));
        QCOMPARE(ricEsiti(s).last(), QStringLiteral("R2+"));
        // A pair made by hand survives the rules changing.
        s->_setFinestra(30);
        QCOMPARE(ricEsiti(s).last(), QStringLiteral("R2+"));
    }

    // A movement paired by hand with an invoice of 750: less than is left
    // records a partial payment of that amount, as much as is left settles
    // it, more asks before settling it.
    void abbinaAManoSulResiduo_data()
    {
        QTest::addColumn<QString>("importo");
        QTest::addColumn<QString>("risposta"); // to the question over the rest, when asked
        QTest::addColumn<QString>("esito");    // "acconto", "pagata" or "" (not paired)
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("less than the rest: a partial payment") << "250,00"
                                                               << ""
                                                               << "acconto"
                                                               << "1 acconto registrato ✓";
        QTest::newRow("the rest: paid") << "750,00"
                                        << ""
                                        << "pagata"
                                        << "1 fattura riconciliata e segnata pagata ✓";
        QTest::newRow("more than the rest, agreed: paid") << "900,00"
                                                          << "oltreResiduoConferma"
                                                          << "pagata"
                                                          << "1 fattura riconciliata e segnata pagata ✓";
        QTest::newRow("more than the rest, refused: not paired") << "900,00"
                                                                 << "oltreResiduoAnnulla"
                                                                 << ""
                                                                 << "";
    }
    void abbinaAManoSulResiduo()
    {
        QFETCH(QString, importo);
        QFETCH(QString, risposta);
        QFETCH(QString, esito);
        QFETCH(QString, messaggio);
        // Out of the window: nothing pairs it on its own.
        put("fatture_emesse/R5", bancaRegistro("5", QDate(2024, 10, 1), 750, "Delta srl"));
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli(QByteArray("Data;Descrizione;Importo\n15/03/2025;Bonifico Delta rata;+") + importo.toUtf8() + "\n");
        importa(s);
        QCOMPARE(ricEsiti(s), QStringList{"-"});
        auto scelta = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_abbinaManuale(0);
            co_return true;
        }(s));
        vt_test::scorri();
        auto candidati = VtModal::aperti(s).first()->findChildren<QAbstractButton *>("abbinaCandidato");
        QCOMPARE(candidati.size(), 1);
        candidati.first()->click();
        vt_test::scorri();
        if (!risposta.isEmpty()) {
            QVERIFY(vt_test::finche([s] { return !VtModal::aperti(s).isEmpty(); }));
            VtModal *domanda = VtModal::aperti(s).first();
            QCOMPARE(domanda->objectName(), QStringLiteral("riconciliazioneOltreResiduo"));
            domanda->findChild<QAbstractButton *>(risposta)->click();
        }
        QVERIFY(vt_test::finche([&scelta] { return scelta->has_value(); }));
        if (esito.isEmpty()) {
            QCOMPARE(ricEsiti(s), QStringList{"-"});
            return;
        }
        QCOMPARE(ricEsiti(s), QStringList{"R5+"});
        vt_test::await(s->_conferma());
        QCOMPARE(snack(), messaggio);
        const DocumentSnapshot r5 = read("fatture_emesse/R5");
        if (esito == QLatin1String("acconto")) {
            QVERIFY(!r5.get("pagata").toBool());
            const QVariantList acconti = r5.get("acconti").toList();
            QCOMPARE(acconti.size(), 1);
            QCOMPARE(acconti.first().toMap().value("importo").toDouble(), 250.0);
            QCOMPARE(acconti.first().toMap().value("data").toDateTime().toLocalTime(), QDate(2025, 3, 15).startOfDay());
            // Still open, on what is left.
            QCOMPARE(s->crediti().size(), 1);
            QCOMPARE(s->crediti().first().residuo(), 500.0);
        } else {
            QVERIFY(r5.get("pagata").toBool());
            QCOMPARE(r5.get("dataPagamento").toDateTime().toLocalTime(), QDate(2025, 3, 15).startOfDay());
            QCOMPARE(s->crediti().size(), 0);
        }
    }

    void confermaConUnaScritturaFallita()
    {
        auto *s = importato();
        // The second write (the supplier bill) fails once.
        fx->fx->store.faults().failWith(FaultInjectingStore::Commit, percorso("fatture/P1"), "unavailable", 1);
        vt_test::await(s->_conferma());
        QVERIFY2(snack().startsWith("Errore nel salvataggio: "), qPrintable(snack()));
        QVERIFY(snack().contains("unavailable"));
        // The first is paid on the movement's day and leaves the table and
        // the open list; the other two stay, ticked.
        const DocumentSnapshot r1 = read("fatture_emesse/R1");
        QCOMPARE(r1.get("pagata").toBool(), true);
        QCOMPARE(r1.get("dataPagamento").toDateTime().toLocalTime(), QDate(2025, 3, 5).startOfDay());
        QVERIFY(!read("fatture/P1").get("pagata").toBool());
        QVERIFY(!read("fatture/B7").get("pagata").toBool());
        QCOMPARE(ricEsiti(s), (QStringList{"P1*+", "B7*+", "-"}));
        QCOMPARE(s->crediti().size(), 2);
        QVERIFY(!s->busy());

        // "Riprova" confirms the rest.
        fx->messaggi()->hideCurrentSnackBar();
        vt_test::await(s->_conferma());
        QCOMPARE(snack(), QStringLiteral("2 fatture riconciliate e segnate pagate ✓"));
        QCOMPARE(ricEsiti(s), QStringList{"-"});
        QCOMPARE(read("fatture/P1").get("dataPagamento").toDateTime().toLocalTime(), QDate(2025, 3, 10).startOfDay());
        QCOMPARE(read("fatture/B7").get("pagata").toBool(), true);
        QCOMPARE(s->debiti().size(), 0);

        fx->messaggi()->hideCurrentSnackBar();
        vt_test::await(s->_conferma());
        QCOMPARE(snack(), QStringLiteral("Nessun abbinamento da confermare."));
    }

    // A file without a header and with a column of money in and one of money
    // out does not say which is which: the page asks before reading the
    // invoices or pairing anything; the answer reads the file and pairs, and
    // the next statement of the same layout reads without asking.
    void chiedeUnaVoltaPerLayout()
    {
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli("05/03/2025;\"1.220,00\";;Bonifico Alfa;fattura 1\n10/03/2025;;\"45,30\";Fornitore uno;F-1\n");
        auto fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_importa();
            co_return true;
        }(s));
        VtModal *domanda = finoAlDialogo(s, QStringLiteral("dialogLettura"));
        QVERIFY(domanda);
        QVERIFY(domanda->findChild<QLabel *>("letturaDomanda"));
        // Nothing read of the invoices, nothing paired while it waits.
        QVERIFY(s->righe().isEmpty());
        QVERIFY(s->crediti().isEmpty());
        // The proposal (money in, then money out) is right: read it so.
        domanda->findChild<QAbstractButton *>("letturaLeggi")->click();
        QVERIFY(finche([&fatto] { return fatto->has_value(); }));
        QVERIFY(!s->daRispondere());
        QCOMPARE(s->lettura().segno, SegnoLettura::scelto);
        QCOMPARE(ricEsiti(s), (QStringList{"R1*+", "P1*+"}));
        QVERIFY(s->findChild<QWidget *>("riconciliazioneComeHoLetto")->isVisible());
        QVERIFY(!s->findChild<QWidget *>("riconciliazioneAvvisoLettura")->isVisible());

        // The next statement of that bank: read and paired straight away.
        scegli("12/03/2025;\"200,00\";;Bonifico Beta;residuo\n");
        importa(s);
        QVERIFY(!s->daRispondere());
        QCOMPARE(ricEsiti(s), QStringList{"B7*+"});
    }

    // Amounts without any sign: no pair is proposed, none can be made by
    // hand and nothing is confirmed until the user says what they are; then
    // "Rispondi" reads the file and pairs.
    void nessunAbbinamentoSenzaRisposta()
    {
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli("Data;Descrizione;Importo\n05/03/2025;Bonifico Alfa fattura 1;1.220,00\n10/03/2025;Fornitore "
               "uno;45,30\n");
        auto fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_importa();
            co_return true;
        }(s));
        VtModal *domanda = finoAlDialogo(s, QStringLiteral("dialogLettura"));
        QVERIFY(domanda);
        domanda->findChild<QAbstractButton *>("letturaAnnulla")->click();
        QVERIFY(vt_test::finche([&fatto] { return fatto->has_value(); }));
        QVERIFY(s->daRispondere());
        QCOMPARE(ricEsiti(s), (QStringList{"-", "-"}));
        QVERIFY(s->findChild<QWidget *>("riconciliazioneAvvisoLettura")->isVisible());
        s->findChild<QAbstractButton *>("riconciliazioneRicalcola")->click();
        s->_setTolleranza(5.0);
        QCOMPARE(ricEsiti(s), (QStringList{"-", "-"}));
        vt_test::await(s->abbinaManuale(0));
        QVERIFY(VtModal::aperti(s).isEmpty());
        QCOMPARE(ricEsiti(s), (QStringList{"-", "-"}));
        fx->messaggi()->hideCurrentSnackBar();
        vt_test::await(s->_conferma());
        QCOMPARE(snack(), QStringLiteral("Nessun abbinamento da confermare."));
        QVERIFY(!read("fatture_emesse/R1").get("pagata").toBool());

        // Unsigned amounts said to be money in: 1.220,00 pairs with R1, and
        // 45,30 in is no payable's payment.
        s->findChild<QAbstractButton *>("riconciliazioneRispondi")->click();
        domanda = finoAlDialogo(s, QStringLiteral("dialogLettura"));
        QVERIFY(domanda);
        auto *senzaSegno = domanda->findChild<QWidget *>("letturaSenzaSegno");
        QVERIFY(senzaSegno);
        senzaSegno->findChild<QAbstractButton *>("vtSegmento0")->click();
        domanda->findChild<QAbstractButton *>("letturaLeggi")->click();
        QVERIFY(finche([s] { return !s->daRispondere() && !s->busy(); }));
        QCOMPARE(ricEsiti(s), (QStringList{"R1*+", "-"}));
    }

    // A role changed in the dialog is the one the file is read with.
    void cambiaIlRuoloDiUnaColonna()
    {
        semina();
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli("05/03/2025;\"45,30\";;Fornitore uno;F-1\n10/03/2025;;\"1.220,00\";Bonifico Alfa;fattura 1\n");
        auto fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
            co_await sc->_importa();
            co_return true;
        }(s));
        VtModal *domanda = finoAlDialogo(s, QStringLiteral("dialogLettura"));
        QVERIFY(domanda);
        // Column 2 holds the money out, column 3 the money in.
        auto *seconda = domanda->findChild<VtScelta<RuoloColonna> *>("letturaRuolo1");
        auto *terza = domanda->findChild<VtScelta<RuoloColonna> *>("letturaRuolo2");
        QVERIFY(seconda && terza);
        seconda->setValore(RuoloColonna::uscite);
        terza->setValore(RuoloColonna::entrate);
        domanda->findChild<QAbstractButton *>("letturaLeggi")->click();
        QVERIFY(finche([&fatto] { return fatto->has_value(); }));
        QCOMPARE(s->righe().first().movimento.importo, -45.30);
        QCOMPARE(ricEsiti(s), (QStringList{"P1*+", "R1*+"}));
    }

    void importNonRiuscito_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("silenzio"); // the receivables never answer
        QTest::addColumn<QString>("atteso");
        QTest::newRow("nothing readable") << QByteArray("solo testo\nniente date\n") << false
                                          << "Nessun movimento riconosciuto (righe lasciate fuori: 2 senza data). "
                                             "Controlla il formato del file.";
        QTest::newRow("too large") << QByteArray(EstrattoContoImportService::kMaxByte + 1, ' ') << false
                                   << "Import non riuscito: il file supera i 20 MB. Scarica dalla banca un periodo più "
                                      "breve.";
        QTest::newRow("invoices not in time")
            << QByteArray(kRicEstratto) << true
            << "Import non riuscito: le fatture aperte non sono arrivate in tempo. Controlla la connessione e riprova.";
    }
    void importNonRiuscito()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, silenzio);
        QFETCH(QString, atteso);
        semina();
        if (silenzio)
            fx->fx->store.faults().delay(FaultInjectingStore::Listen, percorso("fatture_emesse"), 3600000);
        auto *s = fx->mostra(new RiconciliazioneScreen, QSize(1100, 760));
        scegli(file);
        std::shared_ptr<std::optional<bool>> fatto;
        if (silenzio) {
            // The open invoices are waited for under the progress dialog.
            fatto = vt_test::avvia([](RiconciliazioneScreen *sc) -> QCoro::Task<bool> {
                co_await sc->_importa();
                co_return true;
            }(s));
            for (int i = 0; i < 50; ++i) {
                fx->clock->advance(100);
                vt_test::scorri(3, 5);
            }
            QVERIFY(!fatto->has_value());
            QVERIFY(s->busy());
            QVERIFY(!s->findChild<QPushButton *>("riconciliazioneImporta")->isEnabled());
            QCOMPARE(VtModal::aperti(s).size(), 1);
            QVERIFY(finche([&fatto] { return fatto->has_value(); }));
        } else {
            fatto = avviaImport(s);
        }
        QVERIFY(vt_test::finche([&fatto] { return fatto->has_value(); }));
        QCOMPARE(snack(), atteso);
        QVERIFY(!s->importato());
        QVERIFY(!s->busy());
        QVERIFY(s->findChild<QPushButton *>("riconciliazioneImporta")->isEnabled());
    }
};

VT_TEST(RiconciliazioneScreenTest)
#include "tst_riconciliazione_screen.moc"

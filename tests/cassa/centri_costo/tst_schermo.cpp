// The cost-centres screen on the embedded store: an empty year, open items
// only, assigning from a row and from a proposal, the automatic fill, a
// failed write with its way back, overlapping loads, a new centre, the
// suppliers dialog and the year choice.
#include "ambiente_centri.h"
#include "test_registry.h"

#include "screens/cassa/centri_costo_screen.h"
#include "screens/cassa/pillola_centro.h"
#include "widgets/glass.h"
#include "widgets/vt_ui.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// A label that is missing, hidden or blank gives the same empty text, so a comparison with a
// non-empty text also proves that the label is on show.
QString schermoTesto(QWidget *w, const QString &nome)
{
    const auto l = centri_test::visibili<QLabel>(w, nome);
    return l.isEmpty() ? QString() : l.first()->text();
}

// The drop-down of the row of an item.
QComboBox *schermoPillola(CentriCostoScreen *s, const QString &id)
{
    // Rows are told apart by the id of the item they hold in a property, not by position, so the
    // order on screen does not matter here. With no visible row for the id the result is null, and
    // the tests use it without a check.
    for (QWidget *riga : centri_test::visibili(s, QStringLiteral("centriRiga")))
        if (riga->property("voceId").toString() == id)
            return riga->findChild<QComboBox *>(QStringLiteral("centriPillola"));
    return nullptr;
}

// Opens the drop-down, as the user does, and picks testo.
void schermoScegli(QComboBox *c, const QString &testo)
{
    // The drop-down has to be opened before the search: a row's list of centres is built on
    // opening, and findText would find nothing in it before that.
    c->showPopup();
    const int i = c->findText(testo);
    c->hidePopup();
    // Inside a helper a failed check returns from the helper alone: the test is marked as failed
    // but its caller goes on. The check stands before the index is used, so -1 is never passed on.
    QVERIFY2(i >= 0, qPrintable(testo));
    c->setCurrentIndex(i);
    // Qt emits activated only when the user picks an entry, not when the index is set by code, so
    // the signal the screen reacts to has to be sent by hand.
    emit c->activated(i);
}

} // namespace

class CentriSchermoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<centri_test::Ambiente> m_amb;

    // Shows a new screen and returns it with its first load finished. Documents a test wants to
    // see in that load must therefore be stored before this call.
    CentriCostoScreen *apri()
    {
        auto *s = m_amb->mostra(new CentriCostoScreen);
        // QVERIFY contains a bare return, which does not compile in a method that returns a
        // pointer; the lambda gives it a void function to leave. If the wait fails the test is
        // marked as failed, and the screen is returned all the same.
        [&] { QVERIFY(vt_test::finche([s] { return !s->caricamento(); })); }();
        centri_test::scorri();
        return s;
    }
    // Waits for the message, then lets the rebuilt widgets show.
    bool messaggio(const QString &testo)
    {
        // The outcome is kept before the events run, because the message on show may have changed
        // by the time they are done.
        const bool ok = vt_test::finche([&] { return m_amb->messaggi()->corrente() == testo; });
        centri_test::scorri();
        return ok;
    }
    // Reads the stored document rather than the screen, so a test can tell what was saved from
    // what is merely displayed. A document with no centre gives an empty text.
    QString centroDi(const QString &relativo) { return m_amb->letto(relativo).value("centroCostoId").toString(); }

private slots:
    void initTestCase() { VtTheme::installa(); }
    // A new environment for each test, and for each row of a test with data, so documents, faults
    // and clock changes do not reach the next one.
    void init() { m_amb = std::make_unique<centri_test::Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void annoVuoto()
    {
        // The only document lies two years before the year the screen opens on, so the store is
        // not empty but the year is.
        m_amb->put("fatture/vecchia", centri_test::ricevuta("Enel", 10, centri_test::il(2024, 5, 1)));
        auto *s = apri();
        QCOMPARE(s->anno(), 2026);
        QVERIFY(centri_test::visibili(s, "centriComposizione").isEmpty());
        QVERIFY(centri_test::visibili(s, "centriDaFare").isEmpty());
        QCOMPARE(schermoTesto(s, "centriConta"), QStringLiteral("0 voci"));
        QCOMPARE(schermoTesto(s, "centriVuoto"), QStringLiteral("Niente da mostrare per il 2026."));
    }

    void soloVociAperte()
    {
        // Neither record has a centre: the invoice is spend still to be classified, the payment is
        // income. The payment is a day later, which decides the order of the rows checked below.
        m_amb->put("fatture/f", centri_test::ricevuta("Fornitore Strano", 120.5, centri_test::il(2026, 2, 1)));
        m_amb->put("incassi/i", centri_test::incasso("Cliente Verdi", 300, centri_test::il(2026, 2, 2)));
        auto *s = apri();
        QVERIFY(!centri_test::visibili(s, "centriComposizione").isEmpty());
        // Spend counts classified items only, so it stays at zero although the panel is visible.
        // With no centre there is no highest one to name either.
        QCOMPARE(s->findChild<VtCifra *>("centriSpese")->valore(), euro2(0));
        QVERIFY(centri_test::visibili(s, "centriVocePiuAlta").isEmpty());
        QVERIFY(!centri_test::visibili(s, "centriStrisciaDaClassificare").isEmpty());
        // Income counts as work to do as well: the payment needs a centre like the invoice, even
        // though its 300 is never spend.
        QCOMPARE(s->_daFare(), 2);
        QVERIFY(!centri_test::visibili(s, "centriDaFare").isEmpty());
        // Payments appear, in green, but are no spend.
        const auto importi = centri_test::visibili<QLabel>(s, "centriRigaImporto");
        // The latest item comes first, so the payment of 2 February is the first amount and the
        // invoice of 1 February the last.
        QCOMPARE(importi.size(), 2);
        // As drawn: the colour of the role the label paints with.
        QCOMPARE(importi.first()->palette().color(importi.first()->foregroundRole()), QColor(0x45, 0xD4, 0x83));
        QCOMPARE(importi.last()->palette().color(importi.last()->foregroundRole()), QColor(Qt::white));
        // No keyword fits this supplier's name, so the row asks for a choice instead of showing a
        // proposal.
        QCOMPARE(schermoPillola(s, "f")->placeholderText(), QStringLiteral("Da assegnare"));

        QTest::mouseClick(centri_test::visibili<QPushButton>(s, "centriVediamoli").first(), Qt::LeftButton);
        centri_test::scorri();
        QVERIFY(s->soloDaClassificare());
        // Both items are open, so the filter hides nothing and the count stays at 2; the change
        // shows in the flag checked above.
        QCOMPARE(schermoTesto(s, "centriConta"), QStringLiteral("2 voci"));
    }

    void assegnaDaUnaRiga()
    {
        // Four invoices share one VAT number and so one supplier key: choosing a centre for one of
        // them must reach the other three.
        for (int i = 1; i <= 4; ++i)
            m_amb->put(QStringLiteral("fatture/e%1").arg(i),
                       centri_test::ricevuta("Energia Nord", 10 * i, centri_test::il(2026, 1, i), "01234567890"));
        QVariantMap persa = centri_test::ricevuta("Rossi", 5, centri_test::il(2026, 1, 20));
        persa.insert("centroCostoId", "p_cancellato");
        m_amb->put("fatture/persa", persa);
        auto *s = apri();
        // A centre that no longer exists reads as to classify.
        QCOMPARE(schermoPillola(s, "persa")->placeholderText(), QStringLiteral("Da classificare"));

        schermoScegli(schermoPillola(s, "e2"), QStringLiteral("Utenze Energia"));
        // The message counts the other items, not the one chosen: e1, e3 and e4 make 3.
        QVERIFY(messaggio(QStringLiteral("Assegnata ad Utenze Energia, insieme ad altre 3 voci di Energia Nord.")));
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(centroDi(QStringLiteral("fatture/e%1").arg(i)), QStringLiteral("utenze_energia"));
        // The invoice with the vanished centre is not part of this count: it still holds a stored
        // id, even though its row asks for a new choice.
        QCOMPARE(s->_daFare(), 0);
        // The four invoices add up to 10 + 20 + 30 + 40 = 100, well above the 5 of the remaining
        // one.
        QCOMPARE(schermoTesto(s, "centriVocePiuAltaNome"), QStringLiteral("Utenze Energia"));
    }

    // A row's drop-down shows its choice before its list of centres is
    // built; opening it builds the list with that choice current, the same
    // size as the kit's full drop-down.
    void pillolaSenzaListaFinoAllApertura_data()
    {
        // segnaposto tells where the text is expected: true for the placeholder of a drop-down
        // with nothing chosen, false for the current entry. An empty centro leaves the field out
        // of the stored document.
        QTest::addColumn<QString>("centro");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<bool>("segnaposto");
        QTest::newRow("centre assigned") << "utenze_energia"
                                         << "Utenze Energia" << false;
        QTest::newRow("centre no longer there") << "p_cancellato"
                                                << "Da classificare" << true;
        QTest::newRow("proposal") << QString() << "Proposto: Pasti Aziendali" << true;
        QTest::newRow("nothing to propose") << QString() << "Da assegnare" << true;
    }

    void pillolaSenzaListaFinoAllApertura()
    {
        QFETCH(QString, centro);
        QFETCH(QString, testo);
        QFETCH(bool, segnaposto);
        // The expected text decides which record is stored. "Bar Sport" contains the keyword "bar"
        // and leads to a proposal; "Xyzw Qrst" contains none, so the other rows depend only on the
        // centre they store, if any.
        const bool proposta = testo.startsWith(QStringLiteral("Proposto"));
        QVariantMap voce = proposta ? centri_test::incasso("Bar Sport", 12, centri_test::il(2026, 2, 10))
                                    : centri_test::ricevuta("Xyzw Qrst", 40, centri_test::il(2026, 2, 10));
        if (!centro.isEmpty())
            voce.insert("centroCostoId", centro);
        m_amb->put(proposta ? "incassi/v" : "fatture/v", voce);
        auto *s = apri();
        auto *pillola = qobject_cast<PillolaCentro *>(schermoPillola(s, "v"));
        QVERIFY(pillola);
        // This must be checked before anything opens the drop-down, since opening it is what
        // builds the list.
        QVERIFY(!pillola->pronta());
        QCOMPARE(segnaposto ? pillola->placeholderText() : pillola->currentText(), testo);
        // A placeholder is drawn only while no entry is current, so the index must be negative in
        // exactly the rows that expect one.
        QCOMPARE(pillola->currentIndex() < 0, segnaposto);
        QVERIFY(pillola->toolTip().contains(testo));

        // The full drop-down as the rows built it before, beside it.
        VtScelta<QString> piena(QString(), {{QStringLiteral("a"), QStringLiteral("Utenze Energia")}}, {});
        // Property, size policy, minimum length and style sheet are all set before the polishing,
        // so that the size hint already takes them into account. A difference in any of them would
        // make the comparison of heights meaningless.
        piena.setProperty("vtScelta", true);
        piena.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        piena.setMinimumContentsLength(8);
        piena.setStyleSheet(pillola->styleSheet());
        // Placed under the same parent, the full drop-down inherits the same styles. It lives on
        // the stack and is destroyed at the end of the test, before the parent that holds it, so
        // it is never deleted twice.
        pillola->parentWidget()->layout()->addWidget(&piena);
        piena.ensurePolished();
        QCOMPARE(pillola->sizeHint().height(), piena.sizeHint().height());
        // Taken out of the layout again so that the row is back to its own widgets before the real
        // drop-down is opened.
        pillola->parentWidget()->layout()->removeWidget(&piena);

        pillola->showPopup();
        pillola->hidePopup();
        QVERIFY(pillola->pronta());
        // The list holds all the centres the screen knows, not just the assigned or proposed one
        // that was visible before opening.
        QCOMPARE(pillola->count(), int(s->centri().size()));
        QCOMPARE(pillola->currentIndex() < 0, segnaposto);
        // With nothing chosen the current text is empty, so it is compared only for an assigned
        // centre. The placeholder keeps the text in both cases.
        if (!segnaposto)
            QCOMPARE(pillola->currentText(), testo);
        QCOMPARE(pillola->placeholderText(), testo);
    }

    void accettaLaProposta()
    {
        // "bar" is a keyword of the built-in catalogue, so the row offers a centre without any
        // supplier having been remembered.
        m_amb->put("incassi/bar", centri_test::incasso("Bar Sport", 12, centri_test::il(2026, 2, 10)));
        auto *s = apri();
        QCOMPARE(schermoPillola(s, "bar")->placeholderText(), QStringLiteral("Proposto: Pasti Aziendali"));
        auto *accetta = centri_test::visibili<QToolButton>(s, "centriAccetta").first();
        // The tooltip names the keyword that led to the proposal as well as the centre, so the
        // user can judge it before accepting.
        QCOMPARE(accetta->toolTip(), QStringLiteral("Accetta: Pasti Aziendali (bar)"));
        QTest::mouseClick(accetta, Qt::LeftButton);
        QVERIFY(messaggio(
            QStringLiteral("Assegnata a Pasti Aziendali. Da ora le fatture di Bar Sport andranno lì da sole.")));
        QCOMPARE(centroDi("incassi/bar"), QStringLiteral("pasti_aziendali"));
        // Once the item has its centre there is nothing left to accept, and the button has to go
        // with the proposal.
        QVERIFY(centri_test::visibili(s, "centriAccetta").isEmpty());
    }

    void riempiInAutomatico()
    {
        m_amb->put("fatture/tim", centri_test::ricevuta("TIM S.p.A.", 40, centri_test::il(2026, 2, 1)));
        m_amb->put("prima_nota/m", centri_test::movimento("Gasolio pompa", 50, false, centri_test::il(2026, 2, 2)));
        // No keyword fits this one. It keeps the automatic fill from reporting all three items,
        // and it is what remains for the second run.
        m_amb->put("prima_nota/x", centri_test::movimento("Varie", 5, false, centri_test::il(2026, 2, 3)));
        auto *s = apri();
        auto *riempi = centri_test::visibili<QPushButton>(s, "centriRiempi").first();
        QCOMPARE(riempi->text(), QStringLiteral("Riempi in automatico"));
        QTest::mouseClick(riempi, Qt::LeftButton);
        QVERIFY(messaggio(QStringLiteral("Attribuite 2 voci. Controlla che siano finite dove volevi.")));
        QVERIFY(!s->occupato());
        QCOMPARE(centroDi("fatture/tim"), QStringLiteral("utenze_telefoniche"));
        QCOMPARE(centroDi("prima_nota/m"), QStringLiteral("carburante"));
        // The first message is cleared so that the wait further down can only be met by what the
        // second run says.
        m_amb->messaggi()->clearSnackBars();
        // The button is looked up again instead of reusing riempi, because the screen rebuilds its
        // widgets after a fill and the old pointer may no longer be valid.
        QTest::mouseClick(centri_test::visibili<QPushButton>(s, "centriRiempi").first(), Qt::LeftButton);
        QVERIFY(messaggio(QStringLiteral("Nessuna voce riconosciuta: vanno attribuite a mano.")));
    }

    void scritturaFallitaSiRiprova()
    {
        m_amb->put("incassi/bar", centri_test::incasso("Bar Sport", 12, centri_test::il(2026, 2, 10)));
        auto *s = apri();
        // The fault hits commits on the payments only, so reading still works. Its number is kept
        // because the retry can succeed only after this fault is removed.
        const int guasto = m_amb->guasti().failWith(FaultInjectingStore::Commit, m_amb->percorso("incassi"),
                                                    QStringLiteral("unavailable"));
        QTest::mouseClick(centri_test::visibili<QToolButton>(s, "centriAccetta").first(), Qt::LeftButton);
        // Only the start of the message is compared, since the text of the error follows it; the
        // next line looks for the error code in that part.
        QVERIFY(vt_test::finche([&] { return m_amb->messaggi()->corrente().startsWith("Non riesco a salvare: "); }));
        QVERIFY(m_amb->messaggi()->corrente().contains("unavailable"));
        auto *riprova = m_amb->messaggi()->snackBar()->findChild<QPushButton *>("vtSnackBarAzione");
        QCOMPARE(riprova->text(), QStringLiteral("Riprova"));
        // The failed assignment must leave no trace in the store, otherwise the retry below would
        // prove nothing.
        QVERIFY(centroDi("incassi/bar").isEmpty());
        m_amb->guasti().remove(guasto);
        QTest::mouseClick(riprova, Qt::LeftButton);
        // The wait is on the stored document, so the test passes only if the retry really repeats
        // the write, not if it merely closes the message.
        QVERIFY(vt_test::finche([&] { return centroDi("incassi/bar") == QStringLiteral("pasti_aziendali"); }));
    }

    void caricamentiSovrapposti()
    {
        m_amb->put("fatture/nuova", centri_test::ricevuta("Enel", 10, centri_test::il(2026, 1, 2)));
        m_amb->put("fatture/vecchia", centri_test::ricevuta("Tim", 20, centri_test::il(2025, 1, 2)));
        // The first load (2026) answers late; meanwhile the user picks 2025.
        m_amb->guasti().delay(FaultInjectingStore::Query, m_amb->percorso("fatture"), 5000, 1);
        // apri() cannot be used here: it waits for the load to end, and this one is held back
        // until the test clock moves.
        auto *s = m_amb->mostra(new CentriCostoScreen);
        centri_test::scorri();
        QVERIFY(s->caricamento());
        auto *anno = s->findChild<VtScelta<int> *>("centriAnno");
        // The list holds 2026 and 2025 in this order, so index 1 picks the earlier year.
        QCOMPARE(anno->count(), 2);
        anno->setCurrentIndex(1);
        emit anno->activated(1);
        // The delay was set for one query, so the load of 2025 goes through without moving the
        // clock and the first load is still pending at this point.
        QVERIFY(vt_test::finche([s] { return !s->caricamento(); }));
        QCOMPARE(s->anno(), 2025);
        QCOMPARE(s->voci().size(), 1);
        QCOMPARE(s->voci().first().id, QStringLiteral("vecchia"));
        // Now the answer for 2026 arrives, after the one for 2025. It belongs to a year no longer
        // chosen and must be dropped: if it were taken, "nuova" would replace "vecchia" under the
        // heading 2025.
        m_amb->clock->advance(5000);
        centri_test::scorri(20);
        QCOMPARE(s->voci().first().id, QStringLiteral("vecchia"));
        QCOMPARE(s->anno(), 2025);
        // The year list never holds a year twice.
        QCOMPARE(s->findChild<VtScelta<int> *>("centriAnno")->count(), 2);
    }

    void nuovoCentro()
    {
        // The name holds the built-in keyword "hotel" and also the longer "hotel madrid", which
        // the new centre is about to bring in.
        m_amb->put("fatture/h", centri_test::ricevuta("Hotel Madrid Sol", 200, centri_test::il(2026, 2, 1)));
        auto *s = apri();
        QCOMPARE(s->proposta(s->voci().first())->centro.id, QStringLiteral("viaggi"));
        QTest::mouseClick(s->findChild<QAbstractButton *>("centriNuovo"), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return m_amb->finestra->findChild<QLineEdit *>("centriNuovoNome"); }));
        auto *nome = m_amb->finestra->findChild<QLineEdit *>("centriNuovoNome");
        QVERIFY(nome->hasFocus());
        QTest::keyClicks(nome, "Trasferte estero");
        // The keywords are typed with stray blanks and an empty entry between two commas. They
        // must be saved trimmed and without the empty one, but with the capital letter as typed.
        QTest::keyClicks(m_amb->finestra->findChild<QLineEdit *>("centriNuovoParole"), " hotel madrid , , Iberia");
        QTest::mouseClick(m_amb->finestra->findChild<QPushButton *>("centriNuovoCrea"), Qt::LeftButton);
        // The 21 built-in centres plus the new one make 22, and the new one goes last, where the
        // next line reads it.
        QVERIFY(vt_test::finche([s] { return s->centri().size() == 22; }));
        QCOMPARE(s->centri().last().parole, QStringList({"hotel madrid", "Iberia"}));
        // Proposals are worked out again with the new centre: "hotel madrid" has 12 characters
        // against the 5 of "hotel". The id is made from the name, in lower case with an underscore
        // for the blank and "p_" in front.
        QVERIFY(vt_test::finche([s] { return s->proposta(s->voci().first())->centro.id == "p_trasferte_estero"; }));

        // A blank name creates nothing and says nothing.
        QTest::mouseClick(s->findChild<QAbstractButton *>("centriNuovo"), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return m_amb->finestra->findChild<QLineEdit *>("centriNuovoNome"); }));
        QTest::keyClicks(m_amb->finestra->findChild<QLineEdit *>("centriNuovoNome"), "   ");
        QTest::mouseClick(m_amb->finestra->findChild<QPushButton *>("centriNuovoCrea"), Qt::LeftButton);
        // Nothing is expected to happen, so there is no condition to wait for; several rounds of
        // events give a wrong write or message the time to show up.
        centri_test::scorri(10);
        QCOMPARE(m_amb->meta().value("personalizzati").toList().size(), 1);
        QCOMPARE(m_amb->messaggi()->corrente(), QString());
    }

    void fornitoriMemorizzati()
    {
        auto &a = *m_amb;
        // Both suppliers are stored before the screen opens, so that it loads them. The second has
        // no name, and the dialog has to take one from its key.
        vt_test::await(a.servizio().ricordaFornitore("piva:01234567890", "Enel Energia", QStringLiteral("banca")));
        vt_test::await(a.servizio().ricordaFornitore("nome:bar sport", "", QStringLiteral("pasti_aziendali")));
        auto *s = apri();
        QTest::mouseClick(centri_test::visibili<QAbstractButton>(s, "centriFornitori").first(), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return a.finestra->findChild<DialogoFornitori *>(); }));
        auto *d = a.finestra->findChild<DialogoFornitori *>();
        centri_test::scorri();
        auto righe = centri_test::visibili(d, "centriFornitoreRiga");
        QCOMPARE(righe.size(), 2);
        // By display name: "bar sport" (from its key) before "Enel Energia".
        QCOMPARE(righe.first()->property("chiave").toString(), QStringLiteral("nome:bar sport"));

        // By that order the last row is Enel Energia, the one stored with the centre "banca".
        auto *centro = righe.last()->findChild<QComboBox *>("centriFornitoreCentro");
        QCOMPARE(centro->currentText(), QStringLiteral("Banca e commissioni"));
        schermoScegli(centro, QStringLiteral("Utenze Energia"));
        // The dialog reports a change once the write has succeeded, so the stored value can be
        // read safely after this wait.
        QVERIFY(vt_test::finche([&] { return d->cambiato(); }));
        centri_test::scorri();
        QCOMPARE(a.meta().value("fornitori").toMap().value("piva:01234567890").toString(),
                 QStringLiteral("utenze_energia"));

        // A failed write is shown in the dialog, and the row stays.
        const int guasto =
            a.guasti().failWith(FaultInjectingStore::Commit, a.percorso("meta"), QStringLiteral("unavailable"));
        // The rows are looked up again after the change of centre, since the dialog may have
        // rebuilt them. The first is still "bar sport".
        auto *dimentica = centri_test::visibili(d, "centriFornitoreRiga")
                              .first()
                              ->findChild<QToolButton *>("centriFornitoreDimentica");
        QCOMPARE(dimentica->toolTip(), QStringLiteral("Dimentica questo fornitore"));
        QTest::mouseClick(dimentica, Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return !centri_test::visibili(d, "centriFornitoriErroreTesto").isEmpty(); }));
        centri_test::scorri();
        QCOMPARE(centri_test::visibili(d, "centriFornitoreRiga").size(), 2);
        a.guasti().remove(guasto);
        // The retry repeats the forgetting that failed, without the user picking the row again;
        // the fault has to be gone by then.
        QTest::mouseClick(centri_test::visibili<QPushButton>(d, "centriFornitoriRiprova").first(), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return centri_test::visibili(d, "centriFornitoreRiga").size() == 1; }));
        QVERIFY(!a.meta().value("fornitori").toMap().contains("nome:bar sport"));

        QTest::mouseClick(d->findChild<QPushButton *>("centriFornitoriChiudi"), Qt::LeftButton);
        // The wait ends when the window no longer has the dialog among its children, which means
        // it has been disposed of and not just hidden.
        QVERIFY(vt_test::finche([&] { return !a.finestra->findChild<DialogoFornitori *>(); }));
    }

    void erroreDellaMemoriaNelDialogo()
    {
        auto &a = *m_amb;
        // The association is stored as well as passed to the dialog below, so the store and the
        // dialog start from the same value.
        vt_test::await(a.servizio().ricordaFornitore("nome:bar sport", "Bar Sport", QStringLiteral("pasti_aziendali")));
        auto *s = apri();
        // The dialog is built directly, with the screen as parent, instead of through the button.
        // It takes the centre by supplier key, the name by supplier key, and the centres to choose
        // from.
        auto *d = new DialogoFornitori(s, {{"nome:bar sport", "pasti_aziendali"}}, {{"nome:bar sport", "Bar Sport"}},
                                       s->centri());
        d->open();
        centri_test::scorri();
        // This fault is never removed: the test makes no second attempt, and the environment is
        // thrown away after it.
        a.guasti().failWith(FaultInjectingStore::Commit, a.percorso("meta"), QStringLiteral("permission-denied"));
        auto *centro = d->findChild<QComboBox *>("centriFornitoreCentro");
        schermoScegli(centro, QStringLiteral("Marketing"));
        QVERIFY(vt_test::finche([&] { return !centri_test::visibili(d, "centriFornitoriErroreTesto").isEmpty(); }));
        centri_test::scorri();
        QString testo;
        // The named widget is a container, so the message is searched for among its labels by the
        // way it begins. If none fits, testo stays empty and the check below fails.
        for (QLabel *l : centri_test::visibili(d, "centriFornitoriErroreTesto").first()->findChildren<QLabel *>())
            if (l->text().startsWith("Non riesco"))
                testo = l->text();
        QVERIFY2(testo.startsWith("Non riesco a salvare: ") && testo.contains("permission-denied"), qPrintable(testo));
        // The row shows what is stored again.
        QCOMPARE(d->findChild<QComboBox *>("centriFornitoreCentro")->currentText(), QStringLiteral("Pasti Aziendali"));
        // A refused write is no change, so whoever opened the dialog has no reason to load the
        // items again.
        QVERIFY(!d->cambiato());
        // The dialog was opened by the test, so the test closes it too, with an empty result,
        // before the environment goes.
        d->done(QVariant());
    }
};

VT_TEST(CentriSchermoTest)
#include "tst_schermo.moc"

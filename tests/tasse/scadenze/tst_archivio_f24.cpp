// The F24 files in object storage: which paths an upload may use and which
// stored paths may be fetched or deleted (no request otherwise), the upload,
// download and delete on the local storage, their failures turned into the
// user's messages, and the 90/60/30-second limits on the injectable clock.
#include "schermo_fixture.h"
#include "services/tasse/archivio_file_service.h"
#include "services/tasse/f24_service.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include "platform/platform.h"
#include "store/document_store.h"

#include <QRegularExpression>
#include <QTest>

// The two path checks are plain function calls on a made-up user. The other tests each build a
// fixture with its own signed-in user, clock and storage, then use the single service instance.
// The storage can be told to fail or to delay an operation and counts the calls it receives, which
// is how a test proves that no request left.
class ArchivioF24Test : public QObject {
    Q_OBJECT

private slots:
    void percorsoDiCaricamento_data()
    {
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("atteso"); // "" none
        QTest::newRow("pdf") << "pdf"
                             << "users/u1/f24/f24_1700000000000.pdf";
        // No extension at all falls back to pdf, while an unknown one is refused.
        QTest::newRow("senza estensione: pdf") << ""
                                               << "users/u1/f24/f24_1700000000000.pdf";
        // The extension is lowered in the stored name.
        QTest::newRow("PNG maiuscolo") << "PNG"
                                       << "users/u1/f24/f24_1700000000000.png";
        QTest::newRow("jpeg") << "jpeg"
                              << "users/u1/f24/f24_1700000000000.jpeg";
        QTest::newRow("webp") << "webp"
                              << "users/u1/f24/f24_1700000000000.webp";
        QTest::newRow("eseguibile") << "exe"
                                    << "";
        // An extension holding a path is refused whole, so it cannot add segments to the path.
        QTest::newRow("doppia estensione") << "pdf/../x"
                                           << "";
        QTest::newRow("html") << "html"
                              << "";
    }
    void percorsoDiCaricamento()
    {
        QFETCH(QString, estensione);
        QFETCH(QString, atteso);
        // A refusal is an empty optional; value_or turns it into the empty string that the rows
        // use for it.
        QCOMPARE(ArchivioFileService::percorsoF24(QStringLiteral("u1"), 1700000000000, estensione).value_or(QString()),
                 atteso);
    }

    void percorsoDelChiamante_data()
    {
        QTest::addColumn<QString>("percorso");
        QTest::addColumn<bool>("ammesso");
        QTest::newRow("il proprio") << "users/u1/f24/f24_1.pdf" << true;
        // Case in the extension does not matter here either, though percorsoF24 itself writes
        // lower case.
        QTest::newRow("maiuscole") << "users/u1/f24/f24_1.PNG" << true;
        QTest::newRow("sottocartella") << "users/u1/f24/vecchi/f24_1.pdf" << true;
        QTest::newRow("altro utente") << "users/u2/f24/f24_1.pdf" << false;
        // This path and the next two begin with the caller's own folder, so comparing the prefix
        // alone would accept them; the segments have to be checked one by one.
        QTest::newRow("risale con ..") << "users/u1/f24/../bilanci/x.pdf" << false;
        QTest::newRow("punto") << "users/u1/f24/./f24_1.pdf" << false;
        QTest::newRow("segmento vuoto") << "users/u1/f24//f24_1.pdf" << false;
        QTest::newRow("fuori da f24") << "users/u1/fatture/x.pdf" << false;
        // A path must name something below the folder, not the folder.
        QTest::newRow("la cartella stessa") << "users/u1/f24" << false;
        // The literal holds single backslashes, so splitting on "/" alone would see one odd file
        // name here.
        QTest::newRow("barra rovescia") << "users/u1/f24/..\\..\\x.pdf" << false;
        QTest::newRow("assoluto") << "/users/u1/f24/f24_1.pdf" << false;
        QTest::newRow("vuoto") << "" << false;
    }
    void percorsoDelChiamante()
    {
        QFETCH(QString, percorso);
        QFETCH(bool, ammesso);
        QCOMPARE(ArchivioFileService::percorsoDelChiamante(percorso, QStringLiteral("u1")), ammesso);
    }

    void caricaScaricaElimina()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        ArchivioFileService &a = ArchivioFileService::instance();
        // The name takes its ending from the extension given, not from the content, which here
        // begins like a PDF.
        const std::optional<QString> percorso =
            vt_test::await(a.caricaF24(QByteArray("%PDF-1.4 F24"), QStringLiteral("PNG"), QStringLiteral("image/png")));
        // The name is f24_, the clock's milliseconds, a random part of 1 to 32 letters or digits,
        // and the extension. The clock has not moved since the upload, so now() still gives the
        // same milliseconds. The fixed part is escaped because it goes into a pattern.
        QVERIFY2(QRegularExpression(QStringLiteral("^") +
                                    QRegularExpression::escape(s.percorso(
                                        QStringLiteral("f24/f24_%1_").arg(s.clock->now().toMSecsSinceEpoch()))) +
                                    QStringLiteral("[A-Za-z0-9]{1,32}\\.png$"))
                     .match(percorso.value_or(QString()))
                     .hasMatch(),
                 qPrintable(percorso.value_or(QString())));
        const FileScaricato f = vt_test::await(a.scaricaF24(*percorso));
        QCOMPARE(f.bytes.value_or(QByteArray()), QByteArray("%PDF-1.4 F24"));
        QVERIFY(!f.errore);

        vt_test::await(a.elimina(*percorso));
        QCOMPARE(vt_test::await(a.scaricaF24(*percorso)).errore.value_or(QString()),
                 QStringLiteral("Il documento non è più in archivio."));
        // Deleting what is gone reports nothing.
        vt_test::await(a.elimina(*percorso));
    }

    // A program stopped between the upload and the form leaves a file that
    // no form holds: found later by its note and deleted, once it is old
    // enough not to be an import still under way. Files whose form was
    // written stay.
    void fileSenzaModuloRipulito()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        ArchivioFileService &a = ArchivioFileService::instance();
        // One millisecond passes before each upload, so the three files carry different times in
        // their names.
        const auto carica = [&] {
            s.clock->advance(1);
            return *vt_test::await(a.caricaF24("%PDF-1.4", QStringLiteral("pdf"), QStringLiteral("application/pdf")));
        };
        // A saved form is tied to its file only by filePath; that is what marks the file as held.
        const auto modulo = [&](const QString &percorso) {
            F24Pagamento f;
            f.data = s.clock->now();
            f.totale = 100;
            f.pagato = true;
            f.filePath = percorso;
            vt_test::await(F24Service::instance().add(f));
        };
        const QString orfano = carica();    // stopped before its form
        const QString salvato = carica();   // form and note settled
        const QString senzaNota = carica(); // stopped after its form
        modulo(salvato);
        // Confirming takes the path off the list of pending uploads. It comes after the form is
        // saved, so a stop between the two leaves a note to settle and not a file without one.
        vt_test::await(a.confermaF24(salvato));
        modulo(senzaNota);
        // Reads the pending paths straight from the store, at the document the service keeps for
        // this user.
        const auto note = [&] {
            const DocumentSnapshot d =
                vt_test::await(Platform::store().doc(ArchivioFileService::_percorsoInAttesa(s.fx->uid)).get());
            return d.data().value(QStringLiteral("percorsi")).toStringList();
        };
        QCOMPARE(note(), (QStringList{orfano, senzaNota}));
        // Uploads of the running program are spared by the sweep, as the next test shows, so the
        // files must first count as left by an earlier run.
        a._nuovoAvvio(); // the program that uploaded them stopped

        // Right after the uploads the files are too young: both notes stay, and so does the file
        // without a form.
        vt_test::await(a.pulisciOrfani());
        QCOMPARE(note().size(), 2);
        QVERIFY(vt_test::await(a.scaricaF24(orfano)).bytes);

        // The orphan is now two milliseconds past the limit, having been uploaded before the other
        // two.
        s.clock->advance(ArchivioFileService::kEtaOrfano);
        vt_test::await(a.pulisciOrfani());
        // Both notes are settled, but in different ways: the orphan goes together with its file,
        // while senzaNota loses only the note because a form holds it.
        QVERIFY(note().isEmpty());
        QCOMPARE(vt_test::await(a.scaricaF24(orfano)).errore.value_or(QString()),
                 QStringLiteral("Il documento non è più in archivio."));
        QVERIFY(vt_test::await(a.scaricaF24(salvato)).bytes);
        QVERIFY(vt_test::await(a.scaricaF24(senzaNota)).bytes);
    }

    // The sweep never takes a file a form is being saved with, even when the
    // clock jumps forward meanwhile; two uploads of one millisecond keep
    // their own files.
    void fileDiUnModuloInSalvataggioResta()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        ArchivioFileService &a = ArchivioFileService::instance();
        const QString primo =
            *vt_test::await(a.caricaF24("%PDF-1 primo", QStringLiteral("pdf"), QStringLiteral("application/pdf")));
        const QString secondo =
            *vt_test::await(a.caricaF24("%PDF-1 secondo", QStringLiteral("pdf"), QStringLiteral("application/pdf")));
        // The clock did not move between the uploads, so only the random part of the names tells
        // them apart.
        QVERIFY(primo != secondo);
        // Eleven minutes pass without a call to _nuovoAvvio, so both uploads still belong to this
        // run and the sweep must leave them, form or no form.
        s.clock->advance(11 * 60 * 1000);
        vt_test::await(a.pulisciOrfani());
        QCOMPARE(vt_test::await(a.scaricaF24(primo)).bytes.value_or(QByteArray()), QByteArray("%PDF-1 primo"));
        QCOMPARE(vt_test::await(a.scaricaF24(secondo)).bytes.value_or(QByteArray()), QByteArray("%PDF-1 secondo"));
        F24Pagamento f;
        f.data = s.clock->now();
        f.totale = 100;
        f.pagato = true;
        f.filePath = primo;
        vt_test::await(F24Service::instance().add(f));
        vt_test::await(a.confermaF24(primo));
        // After the confirmation the note no longer matters; the file stays because the form holds
        // it.
        vt_test::await(a.pulisciOrfani());
        QVERIFY(vt_test::await(a.scaricaF24(primo)).bytes);
    }

    void nessunaRichiestaFuoriDalProprioArchivio()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        ArchivioFileService &a = ArchivioFileService::instance();
        const QString altrui = QStringLiteral("users/altro/f24/f24_1.pdf");
        // The object really exists in the other user's space, so the refusal below cannot be a
        // mere "not found", and the last check can show that elimina left it alone.
        s.fx->objectsEngine->putFor(QStringLiteral("altro"), QStringLiteral("f24/f24_1.pdf"), "%PDF");
        QCOMPARE(vt_test::await(a.scaricaF24(altrui)).errore.value_or(QString()),
                 QStringLiteral("Accesso al documento negato dalle regole dell'archivio."));
        QCOMPARE(
            vt_test::await(a.scaricaF24(s.percorso(QStringLiteral("f24/../bilanci/2024")))).errore.value_or(QString()),
            QStringLiteral("Accesso al documento negato dalle regole dell'archivio."));
        // A refused delete ends quietly, with no message to the caller; the call count below shows
        // it never reached the storage.
        vt_test::await(a.elimina(altrui));
        QVERIFY(!vt_test::await(a.caricaF24("MZ", QStringLiteral("exe"), QStringLiteral("application/octet-stream"))));
        // Zero calls mean the paths and the extension were judged before the storage was asked,
        // not refused by it.
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("download")), 0);
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("remove")), 0);
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("upload")), 0);
        QVERIFY(s.fx->objectsEngine->getFor(QStringLiteral("altro"), QStringLiteral("f24/f24_1.pdf")));
    }

    void erroriDelloScaricamento_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("negato") << "permission-denied"
                                << "Accesso al documento negato dalle regole dell'archivio.";
        QTest::newRow("sessione") << "unauthenticated"
                                  << "Sessione scaduta: esci e rientra.";
        QTest::newRow("non trovato") << "object-not-found"
                                     << "Il documento non è più in archivio.";
        // Only the opening words are fixed for an unlisted code, hence the comparison by prefix in
        // the test.
        QTest::newRow("altro") << "unknown"
                               << "Non riesco a scaricare il documento: ";
    }
    void erroriDelloScaricamento()
    {
        QFETCH(QString, codice);
        QFETCH(QString, messaggio);
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        s.fx->objects->faults.fail(QStringLiteral("download"), codice);
        const FileScaricato f = vt_test::await(ArchivioFileService::instance().scaricaF24(s.percorso("f24/f24_1.pdf")));
        QVERIFY(f.errore && f.errore->startsWith(messaggio));
        QVERIFY(!f.bytes);
    }

    void senzaSessione()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        // Built while the user is still signed in, so the path is a proper one and only the
        // missing session can cause the refusal.
        const QString percorso = s.percorso(QStringLiteral("f24/f24_1.pdf"));
        s.fx->signOut();
        QCOMPARE(vt_test::await(ArchivioFileService::instance().scaricaF24(percorso)).errore.value_or(QString()),
                 QStringLiteral("Sessione scaduta: esci e rientra."));
        QVERIFY(!vt_test::await(ArchivioFileService::instance().caricaF24("%PDF", QStringLiteral("pdf"),
                                                                          QStringLiteral("application/pdf"))));
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("download")), 0);
    }

    void tempiMassimi_data()
    {
        QTest::addColumn<QString>("operazione");
        QTest::addColumn<qint64>("attesa");
        // The cast matters: QTest requires the value's type to match the qint64 column exactly,
        // and a bare literal is an int.
        QTest::newRow("caricamento 90 s") << "upload" << qint64(90000);
        QTest::newRow("scaricamento 60 s") << "download" << qint64(60000);
        QTest::newRow("eliminazione 30 s") << "remove" << qint64(30000);
    }
    void tempiMassimi()
    {
        QFETCH(QString, operazione);
        QFETCH(qint64, attesa);
        vt_test::SchermoFixture s(QDateTime(QDate(2026, 6, 20), QTime(9, 0)));
        ArchivioFileService &a = ArchivioFileService::instance();
        const QString percorso = s.percorso(QStringLiteral("f24/f24_1.pdf"));
        s.fx->objectsEngine->putFor(s.fx->uid, QStringLiteral("f24/f24_1.pdf"), "%PDF");
        // Ten minutes is well beyond all three limits, so an operation that ends in this test was
        // ended by its limit and not by the storage's answer.
        s.fx->objects->faults.delay(operazione, 10 * 60 * 1000);

        if (operazione == QLatin1String("upload")) {
            // Started without waiting: the clock moves only when the test advances it, so awaiting
            // here would never reach the limit.
            auto esito = vt_test::avvia(a.caricaF24("%PDF", QStringLiteral("pdf"), QStringLiteral("application/pdf")));
            // One second short of the limit, with pending events run, the operation must still be
            // open; the last second then ends it. For the upload that means checks at 89 and at 90
            // seconds.
            s.clock->advance(attesa - 1000);
            vt_test::scorri();
            QVERIFY(!esito->has_value());
            s.clock->advance(1000);
            // The result arrives through the event loop after the clock moves, so the check is
            // retried instead of made once.
            QTRY_VERIFY(esito->has_value());
            QVERIFY(!esito->value());
        } else if (operazione == QLatin1String("download")) {
            auto esito = vt_test::avvia(a.scaricaF24(percorso));
            s.clock->advance(attesa - 1000);
            vt_test::scorri();
            QVERIFY(!esito->has_value());
            s.clock->advance(1000);
            QTRY_VERIFY(esito->has_value());
            QVERIFY((*esito)->errore->contains(QStringLiteral("non ha risposto in tempo")));
        } else {
            bool finito = false;
            QObject ctx;
            // elimina gives no value to look at, so a flag records its end. ctx is declared after
            // finito and destroyed before it, so a late completion cannot write to a flag that is
            // gone.
            QCoro::connect(a.elimina(percorso), &ctx, [&finito] { finito = true; });
            s.clock->advance(attesa - 1000);
            vt_test::scorri();
            QVERIFY(!finito);
            s.clock->advance(1000);
            QTRY_VERIFY(finito);
        }
    }
};

VT_TEST(ArchivioF24Test)
#include "tst_archivio_f24.moc"

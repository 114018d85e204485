// The invoice clients: their tables (errors to messages, file names, sync
// texts, signature state, import figures, PEC addresses, the payload of an
// intermediary's answer) and how each call words its failures.
#include "clock.h"
#include "error.h"
#include "models/type_error.h"
#include "platform_fixture.h"
#include "screens/fatture/email_cortesia.h"
#include "services/fatture/fattura_import_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/fattura_service.h"
#include "services/fatture/firma_service.h"
#include "settings.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include <QTest>

namespace {

// Turns a UTF-8 literal into a QString. The expected texts hold accented letters and a check mark,
// which a Latin-1 conversion would split into several wrong characters: "è" is two bytes in UTF-8.
QString sClientiFattura(const char *t)
{
    return QString::fromUtf8(t);
}

// The argument map of the last request that reached risponde or rispondeFisso. It is file-wide
// state, so init() clears it; otherwise a test whose call never went out could pass on the request
// of the test before it.
QVariantMap ultimaRichiesta;

QCoro::Task<QVariant> risponde(CallContext, QVariant data)
{
    ultimaRichiesta = data.toMap();
    co_return QVariant(QVariantMap{{sClientiFattura("ok"), true}});
}

// The answer rispondeFisso gives. init() does not reset it, so a test that registers rispondeFisso
// must set this first, or it gets the answer left by an earlier test. An invalid QVariant plays
// the part of an absent answer.
QVariant rispostaFissa;

// Reads rispostaFissa when the call runs, not when the callable is registered. A test may
// therefore register first and set the answer afterwards, as long as both come before the call.
QCoro::Task<QVariant> rispondeFisso(CallContext, QVariant data)
{
    ultimaRichiesta = data.toMap();
    co_return rispostaFissa;
}

// Runs the task and returns the message of the E it throws. E cannot be deduced from the argument,
// so callers name it; T follows from the task. An exception of another type is not caught and
// fails the test, so the comparison also checks the error's class.
template <typename E, typename T>
QString messaggioDi(QCoro::Task<T> task)
{
    try {
        // A QCoro task can be moved but not copied, hence the move. The result is dropped:
        // reaching the next step at all means that no error was thrown.
        vt_test::await(std::move(task));
    } catch (const E &e) {
        return e.messaggio();
    }
    // Returned when the call succeeds. The text matches no expected message, so the comparison in
    // the test fails and shows that the error was missing.
    return sClientiFattura("nessun errore");
}

// Smallest invoice the call tests send: one line of 1 x 100.0 at 22. Its number "7" and the year
// of its date, 2026, come back in the idempotency key checked by attesaDiCentoquindiciSecondi, so
// changing them here breaks that test.
QVariantMap payloadMinimo()
{
    return {{sClientiFattura("numero"), sClientiFattura("7")},
            {sClientiFattura("data"), sClientiFattura("2026-03-05")},
            {sClientiFattura("tipoDocumento"), sClientiFattura("TD01")},
            {sClientiFattura("righe"),
             QVariantList{QVariantMap{{sClientiFattura("descrizione"), sClientiFattura("Consulenza")},
                                      {sClientiFattura("quantita"), 1},
                                      {sClientiFattura("prezzoUnitario"), 100.0},
                                      {sClientiFattura("aliquota"), 22}}}}};
}

} // namespace

class ClientiFatturaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    // Declared after m_clock, so it is destroyed before it, the same order cleanup() follows. The
    // fixture must not outlive the clock that is installed while it runs.
    std::unique_ptr<vt_test::PlatformFixture> m_fx;

private slots:
    // The order matters: the manual clock is installed before the fixture is built, so that
    // whatever reads the time during construction already sees the controlled clock.
    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        // Clock gets a plain pointer; the object stays owned by m_clock. This is why cleanup() has
        // to withdraw the pointer before freeing the clock.
        Clock::setInstance(m_clock.get());
        m_fx = std::make_unique<vt_test::PlatformFixture>();
        ultimaRichiesta.clear();
    }
    // Undoes init() backwards. The fixture goes while the clock is still installed, then the clock
    // is withdrawn, and only then freed; freeing it earlier would leave Clock holding a dangling
    // pointer.
    void cleanup()
    {
        m_fx.reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    // ---------------------------------------------------------------- tables

    void erroreServizio_data()
    {
        // Three views of one error: the raw server text, the cleaned text from messaggio(), and
        // what(), which adds a fallback sentence when the cleaned text is empty.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<QString>("testo");
        // The prefix goes first, then the blanks on both sides: "fatturaOpenapi:   Partita IVA
        // errata " becomes "Partita IVA errata", and what() repeats it unchanged.
        QTest::newRow("prefix and blanks dropped")
            << sClientiFattura("fatturaOpenapi:   Partita IVA errata ") << sClientiFattura("Partita IVA errata")
            << sClientiFattura("Partita IVA errata");
        // Without a server text messaggio() stays empty while what() gives the general sentence.
        // Callers can therefore still tell "the server said nothing" from a real message.
        QTest::newRow("no message: not available")
            << QString() << QString()
            << sClientiFattura("Il servizio di fatturazione non è disponibile in questo momento.");
        // The prefix is stripped only at the start. Further inside it is part of the sentence and
        // stays, colon included.
        QTest::newRow("prefix only in front")
            << sClientiFattura("Errore fatturaOpenapi: x") << sClientiFattura("Errore fatturaOpenapi: x")
            << sClientiFattura("Errore fatturaOpenapi: x");
        QTest::newRow("prefix is case-sensitive")
            << sClientiFattura("FATTURAOPENAPI: x") << sClientiFattura("FATTURAOPENAPI: x")
            << sClientiFattura("FATTURAOPENAPI: x");
    }
    void erroreServizio()
    {
        QFETCH(QString, server);
        QFETCH(QString, messaggio);
        QFETCH(QString, testo);
        const ErroreServizioFattura e(server);
        QCOMPARE(e.messaggio(), messaggio);
        // what() returns bytes, and the fallback sentence contains "è", so it is decoded as UTF-8
        // before the comparison.
        QCOMPARE(QString::fromUtf8(e.what()), testo);
    }

    void messaggioOriginale_data()
    {
        // Covers the order of choice: a server text that still says something after cleaning comes
        // first, then the error code, then a general sentence.
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("atteso");
        // The code "internal" alone would give the general download message; the cleaned server
        // text takes its place.
        QTest::newRow("server text wins")
            << sClientiFattura("internal") << sClientiFattura("fatturaOriginale: Archivio chiuso ")
            << sClientiFattura("Archivio chiuso");
        // Nothing is left once the prefix is removed, so the text counts as missing and the code
        // decides. "not-found" and "failed-precondition" share the same sentence.
        QTest::newRow("only the prefix: not found")
            << sClientiFattura("not-found") << sClientiFattura("fatturaOriginale: ")
            << sClientiFattura("L'originale di questo documento non è disponibile.");
        QTest::newRow("precondition") << sClientiFattura("failed-precondition") << QString()
                                      << sClientiFattura("L'originale di questo documento non è disponibile.");
        QTest::newRow("session") << sClientiFattura("unauthenticated") << QString()
                                 << sClientiFattura("Sessione scaduta: esci e rientra, poi riprova.");
        // A text of blanks counts as missing too, and "internal" has no sentence of its own, so
        // the general one is used.
        QTest::newRow("anything else")
            << sClientiFattura("internal") << sClientiFattura("   ")
            << sClientiFattura("Non sono riuscito a scaricare il documento originale. Riprova più tardi.");
    }
    void messaggioOriginale()
    {
        QFETCH(QString, codice);
        QFETCH(QString, server);
        QFETCH(QString, atteso);
        // A null QString in the table stands for "no server text" and is passed as nullopt. The
        // row with three blanks is not null, so it arrives as a text that is present but blank;
        // the two cases take different arguments and must both fall back.
        QCOMPARE(FatturaService::_messaggioOriginale(codice, server.isNull() ? std::nullopt : std::optional(server)),
                 atteso);
    }

    void nomeFile_data()
    {
        QTest::addColumn<QString>("numero");
        // Says whether to pass nullopt instead of the number, so that a missing number has its own
        // column and does not depend on the text in "numero".
        QTest::addColumn<bool>("assente");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("atteso");
        // The slash would split the name into folders, so it becomes an underscore: "12/A" gives
        // "12_A". A pkcs7 type keeps the inner extension and adds the outer one, ".xml.p7m".
        QTest::newRow("signed, slash cleaned")
            << sClientiFattura("12/A") << false << sClientiFattura("application/pkcs7-mime")
            << sClientiFattura("fattura_12_A.xml.p7m");
        // With no number the underscore before it goes as well: "fattura.zip", not "fattura_.zip".
        QTest::newRow("no number, zip") << QString() << true << sClientiFattura("application/zip")
                                        << sClientiFattura("fattura.zip");
        QTest::newRow("hyphen kept, xml") << sClientiFattura("2024-7") << false << sClientiFattura("text/xml")
                                          << sClientiFattura("fattura_2024-7.xml");
        // Dots and slashes are replaced one for one, so the name cannot leave its folder. "../../"
        // is six characters and gives six underscores, which with the one after "fattura" makes
        // seven.
        QTest::newRow("path climbing cleaned") << sClientiFattura("../../etc") << false << sClientiFattura("text/xml")
                                               << sClientiFattura("fattura_______etc.xml");
        // Replacement works by character, not by byte: in "N° 3 è" the degree sign, the two blanks
        // and the "è" give one underscore each, hence "N__3__".
        QTest::newRow("accents and blanks cleaned")
            << sClientiFattura("N° 3 è") << false << sClientiFattura("") << sClientiFattura("fattura_N__3__.xml");
        // This type contains both "pkcs7" and "zip". The expected ".zip" fixes the order of the
        // two checks; swapping them would name an archive as a signed XML file.
        QTest::newRow("zip tested before pkcs7")
            << sClientiFattura("1") << false << sClientiFattura("pkcs7+zip") << sClientiFattura("fattura_1.zip");
        // The number is cut, not the finished name: 100 digits remain, and the "fattura_" in front
        // and the extension behind survive whole.
        QTest::newRow("1,000-character number cut to 100")
            << QString(1000, QLatin1Char('9')) << false << sClientiFattura("text/xml")
            << sClientiFattura("fattura_") + QString(100, QLatin1Char('9')) + sClientiFattura(".xml");
    }
    void nomeFile()
    {
        QFETCH(QString, numero);
        QFETCH(bool, assente);
        QFETCH(QString, tipo);
        QFETCH(QString, atteso);
        // The bytes are filler. The expected names in the table follow from the content type and
        // the number alone.
        const OriginaleFattura o{QByteArray("x"), tipo};
        QCOMPARE(o.nomeFile(assente ? std::nullopt : std::optional(numero)), atteso);
    }

    void nomeFilePdf_data()
    {
        QTest::addColumn<QVariant>("numero");
        QTest::addColumn<QString>("atteso");
        // The title goes through the cleaning as well: the test passes "NOTA DI CREDITO", and its
        // blanks come out as underscores.
        QTest::newRow("plain number") << QVariant(sClientiFattura("7")) << sClientiFattura("NOTA_DI_CREDITO_7.pdf");
        // Unlike the original's file name, which drops the number part, the PDF name puts
        // "documento" where the number would be.
        QTest::newRow("no number") << QVariant() << sClientiFattura("NOTA_DI_CREDITO_documento.pdf");
        // "../" gives three underscores, and the one that joins title and number makes four before
        // "2026"; the slash after the year gives the last one.
        QTest::newRow("slash and dots cleaned")
            << QVariant(sClientiFattura("../2026/7")) << sClientiFattura("NOTA_DI_CREDITO____2026_7.pdf");
        // A file name holds 255 bytes: each part is cut at 100 characters.
        QTest::newRow("1,000-character number cut to 100")
            << QVariant(QString(1000, QLatin1Char('7')))
            << sClientiFattura("NOTA_DI_CREDITO_") + QString(100, QLatin1Char('7')) + sClientiFattura(".pdf");
    }
    void nomeFilePdf()
    {
        QFETCH(QVariant, numero);
        QFETCH(QString, atteso);
        QVariantMap p;
        // An invalid variant means that the key is left out of the payload, not that it is present
        // with an empty value.
        if (numero.isValid())
            p.insert(sClientiFattura("numero"), numero);
        QCOMPARE(FatturaPdfService::nomeFile(sClientiFattura("NOTA DI CREDITO"), p), atteso);
    }

    void esitoPassive_data()
    {
        QTest::addColumn<int>("ricevute");
        // Holds the optional diagnostics map. An invalid variant makes the test leave the key out
        // of the result.
        QTest::addColumn<QVariant>("diagnostica");
        QTest::addColumn<bool>("tuttoScartato");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("some received") << 3 << QVariant() << false
                                       << sClientiFattura("3 fatture ricevute sincronizzate ✓");
        QTest::newRow("nothing, no diagnostics")
            << 0 << QVariant() << false << sClientiFattura("Nessuna nuova fattura ricevuta.");
        // Nothing was kept although 4 documents came back and 4 were discarded. This must not read
        // as "no new invoices", because the likely cause is the VAT number in the profile, so the
        // message quotes both figures.
        QTest::newRow("all discarded")
            << 0
            << QVariant(QVariantMap{{sClientiFattura("ricevutiDaOpenapi"), 4}, {sClientiFattura("scartatiNonMiei"), 4}})
            << true
            << sClientiFattura("Openapi ha restituito 4 documenti ma nessuno risulta intestato a te (4 scartati). "
                               "Controlla la partita IVA nel profilo.");
        // 0.9 is cut to 0, so nothing counts as returned. Rounding would make it 1 and could turn
        // this row into the "all discarded" case.
        QTest::newRow("fraction truncated") << 0 << QVariant(QVariantMap{{sClientiFattura("ricevutiDaOpenapi"), 0.9}})
                                            << false << sClientiFattura("Nessuna nuova fattura ricevuta.");
        // A count below zero is neither a success nor a full discard: even with 2 documents
        // returned, the plain "nothing new" sentence is used and no negative figure is shown.
        QTest::newRow("negative count") << -1 << QVariant(QVariantMap{{sClientiFattura("ricevutiDaOpenapi"), 2}})
                                        << false << sClientiFattura("Nessuna nuova fattura ricevuta.");
    }
    void esitoPassive()
    {
        QFETCH(int, ricevute);
        QFETCH(QVariant, diagnostica);
        QFETCH(bool, tuttoScartato);
        QFETCH(QString, messaggio);
        QVariantMap r{{sClientiFattura("ricevute"), ricevute}};
        if (diagnostica.isValid())
            r.insert(sClientiFattura("diagnostica"), diagnostica);
        // fromResult() reads the raw answer map; the flag and the sentence are then both taken
        // from the same object, so each row checks that they agree.
        const EsitoPassive e = EsitoPassive::fromResult(r);
        QCOMPARE(e.tuttoScartato(), tuttoScartato);
        QCOMPARE(e.messaggio(), messaggio);
    }

    void statoFirma_data()
    {
        QTest::addColumn<QVariant>("firma");
        QTest::addColumn<bool>("presente");
        QTest::addColumn<QString>("stato");
        QTest::addColumn<QString>("flags"); // attesa/firmato/fallito as 0/1
        // This row and the next two have no usable "firma": missing, a text, or a list. All three
        // give no state at all rather than an error, so a document with odd data can still be
        // read.
        QTest::newRow("no firma") << QVariant() << false << QString() << QString();
        QTest::newRow("firma as text") << QVariant(sClientiFattura("firmato")) << false << QString() << QString();
        QTest::newRow("firma as list") << QVariant(QVariantList{1}) << false << QString() << QString();
        // A "firma" map without "stato" means that a signature was asked for and has no outcome
        // yet, so the state defaults to "in_attesa" and only the first flag is set.
        QTest::newRow("no stato: waiting")
            << QVariant(QVariantMap{{sClientiFattura("link"), sClientiFattura("https://x")}}) << true
            << sClientiFattura("in_attesa") << sClientiFattura("100");
        QTest::newRow("signed") << QVariant(QVariantMap{{sClientiFattura("stato"), sClientiFattura("firmato")}}) << true
                                << sClientiFattura("firmato") << sClientiFattura("010");
        QTest::newRow("failed") << QVariant(QVariantMap{{sClientiFattura("stato"), sClientiFattura("fallito")}}) << true
                                << sClientiFattura("fallito") << sClientiFattura("001");
        // The state is kept as written and compared by exact case. "FIRMATO" matches none of the
        // three, so all flags are off: an unknown state is not treated as signed, failed or
        // waiting.
        QTest::newRow("capitals are none of the three")
            << QVariant(QVariantMap{{sClientiFattura("stato"), sClientiFattura("FIRMATO")}}) << true
            << sClientiFattura("FIRMATO") << sClientiFattura("000");
    }
    void statoFirma()
    {
        QFETCH(QVariant, firma);
        QFETCH(bool, presente);
        QFETCH(QString, stato);
        QFETCH(QString, flags);
        QVariantMap doc{{sClientiFattura("numero"), sClientiFattura("4")}};
        if (firma.isValid())
            doc.insert(sClientiFattura("firma"), firma);
        const std::optional<StatoFirma> sf = StatoFirma::da(doc);
        QCOMPARE(sf.has_value(), presente);
        // In rows without a signature there is nothing more to compare, and reading through the
        // empty optional below would be undefined behaviour.
        if (!sf)
            return;
        QCOMPARE(sf->stato, stato);
        // A bool is promoted to int here, so each flag prints as 0 or 1 and the three join into a
        // text such as "100". One comparison then shows which flag is wrong, and also that no two
        // are set together.
        QCOMPARE(QString::number(sf->inAttesa()) + QString::number(sf->firmato()) + QString::number(sf->fallito()),
                 flags);
    }

    // _data() accepts a QDateTime or an ISO text and gives nullopt for anything else tried here,
    // without throwing.
    void dataFirma()
    {
        const QDateTime t(QDate(2026, 3, 5), QTime(10, 30));
        QCOMPARE(StatoFirma::_data(QVariant(t)), std::optional(t));
        const auto utc = StatoFirma::_data(QVariant(sClientiFattura("2026-03-05T10:30:00Z")));
        QVERIFY(utc);
        // The final "Z" must survive as UTC. If it were lost, 10:30 would be taken as local time
        // and the instant would shift by the zone's offset; the next check shows that the hour is
        // not converted either.
        QCOMPARE(utc->timeSpec(), Qt::UTC);
        QCOMPARE(utc->time(), QTime(10, 30));
        QVERIFY(!StatoFirma::_data(QVariant(sClientiFattura("ieri"))));
        // A bare number is refused rather than read as a timestamp, even though it is a valid
        // variant.
        QVERIFY(!StatoFirma::_data(QVariant(qint64(1772706600000))));
        QVERIFY(!StatoFirma::_data(QVariant()));
    }

    void emessaDa_data()
    {
        QTest::addColumn<QVariant>("cedentePiva");
        QTest::addColumn<QVariant>("pivaUtente");
        QTest::addColumn<bool>("emessa");
        // Both sides are reduced to digits before the comparison: "IT01234567890" and "IT
        // 01234567890" both become "01234567890", so country prefix and blanks do not matter.
        QTest::newRow("prefix IT kept as digits, same user")
            << QVariant(sClientiFattura("IT01234567890")) << QVariant(sClientiFattura("IT 01234567890")) << true;
        QTest::newRow("other VAT number")
            << QVariant(sClientiFattura("IT01234567890")) << QVariant(sClientiFattura("09876543210")) << false;
        // When either number is missing, here or in the next row, there is nothing to compare and
        // the invoice counts as issued by the user.
        QTest::newRow("no VAT number in the profile") << QVariant(sClientiFattura("01234567890")) << QVariant() << true;
        QTest::newRow("no supplier VAT number") << QVariant() << QVariant(sClientiFattura("01234567890")) << true;
        // "IT" is present but has no digits, so it is compared as an empty number and does not
        // match. This differs from a missing number, which gives true.
        QTest::newRow("user VAT number without digits")
            << QVariant(sClientiFattura("01234567890")) << QVariant(sClientiFattura("IT")) << false;
    }
    void emessaDa()
    {
        QFETCH(QVariant, cedentePiva);
        QFETCH(QVariant, pivaUtente);
        QFETCH(bool, emessa);
        QVariantMap m{{sClientiFattura("importo"), 100}};
        if (cedentePiva.isValid())
            m.insert(sClientiFattura("cedentePiva"), cedentePiva);
        const FatturaResult r = FatturaResult::fromMap(m);
        // The digits-only form is made in fromMap(), so the stored field itself no longer holds
        // "IT". The dereference is fine because this branch runs only when a number was put in the
        // map.
        if (cedentePiva.isValid())
            QVERIFY(!r.cedentePiva->contains(QLatin1String("IT")));
        QCOMPARE(r.emessaDa(pivaUtente.isValid() ? std::optional(pivaUtente.toString()) : std::nullopt), emessa);
    }

    void fatturaResult()
    {
        // Shows which types fromMap() converts. Whole numbers are accepted as amounts (122 reads
        // as 122.0), a numeric document number becomes the text "15", and the buyer's VAT number
        // keeps its digits only: "IT 0123-4567" gives "01234567".
        const FatturaResult r =
            FatturaResult::fromMap({{sClientiFattura("importo"), 122},
                                    {sClientiFattura("imponibile"), 100.0},
                                    {sClientiFattura("iva"), 22},
                                    {sClientiFattura("aliquotaIva"), 22},
                                    {sClientiFattura("data"), sClientiFattura("2024-03-05")},
                                    {sClientiFattura("numero"), 15},
                                    {sClientiFattura("cessionarioPiva"), sClientiFattura("IT 0123-4567")}});
        QCOMPARE(*r.importo, 122.0);
        QCOMPARE(r.data->date(), QDate(2024, 3, 5));
        QCOMPARE(*r.numero, sClientiFattura("15"));
        QCOMPARE(*r.cessionarioPiva, sClientiFattura("01234567"));
        // A key that is not in the map leaves its field empty instead of giving it a default.
        QVERIFY(!r.cedenteNome);
        // A date in day/month/year form is dropped without an error, while the amounts below
        // throw. A caller must therefore expect an empty date even when the source had one.
        QVERIFY(!FatturaResult::fromMap({{sClientiFattura("data"), sClientiFattura("05/03/2024")}}).data);
        // Amounts are not parsed from text. Converting "100,00" could silently give 0, so the
        // wrong type raises TypeError; the rate in the next check follows the same rule even for a
        // clean "22".
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 FatturaResult::fromMap({{sClientiFattura("importo"), sClientiFattura("100,00")}}));
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 FatturaResult::fromMap({{sClientiFattura("aliquotaIva"), sClientiFattura("22")}}));
    }

    void estensioneEMime_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("mime");
        QTest::newRow("XML in capitals") << sClientiFattura("Fattura.XML") << sClientiFattura("xml")
                                         << sClientiFattura("text/xml");
        QTest::newRow("JPEG in capitals")
            << sClientiFattura("scan.JPEG") << sClientiFattura("jpeg") << sClientiFattura("image/jpeg");
        // Only the part after the last dot counts: "invoice.xml.p7m" gives "p7m", not "xml.p7m".
        // Its MIME type is still that of the XML inside.
        QTest::newRow("signed envelope") << sClientiFattura("invoice.xml.p7m") << sClientiFattura("p7m")
                                         << sClientiFattura("text/xml");
        QTest::newRow("pdf") << sClientiFattura("a.pdf") << sClientiFattura("pdf")
                             << sClientiFattura("application/pdf");
        QTest::newRow("jpg") << sClientiFattura("b.jpg") << sClientiFattura("jpg") << sClientiFattura("image/jpeg");
        QTest::newRow("png") << sClientiFattura("c.png") << sClientiFattura("png") << sClientiFattura("image/png");
        QTest::newRow("webp") << sClientiFattura("d.webp") << sClientiFattura("webp") << sClientiFattura("image/webp");
        // Without a dot the whole name is not mistaken for an extension, and the MIME type falls
        // back to "text/xml".
        QTest::newRow("no dot: no extension") << sClientiFattura("FATTURA") << QString() << sClientiFattura("text/xml");
    }
    void estensioneEMime()
    {
        QFETCH(QString, nome);
        QFETCH(QString, estensione);
        QFETCH(QString, mime);
        QCOMPARE(FatturaImportService::estensione(nome), estensione);
        // Uses the expected extension, not the computed one, so the type table is checked on its
        // own.
        QCOMPARE(FatturaImportService::mimeType(estensione), mime);
    }

    void sceltaDelFile()
    {
        auto &dialoghi = *m_fx->device.fileDialogs;
        // Queues one answer for the fake file dialog. The name is in capitals with two extensions,
        // so pick() has to take the last one and lower it: "Fattura_12.XML.P7M" gives "p7m". The
        // queue holds this one file, so the second pick() at the end finds none and behaves as a
        // cancelled dialog.
        dialoghi.picks.push_back(
            PickedFile{sClientiFattura("Fattura_12.XML.P7M"), sClientiFattura("/tmp/x"), QByteArray("dati")});
        const std::optional<PickedDoc> doc = vt_test::await(FatturaImportService::instance().pick());
        QVERIFY(doc);
        QCOMPARE(doc->extension, sClientiFattura("p7m"));
        QCOMPARE(doc->mimeType, sClientiFattura("text/xml"));
        QCOMPARE(doc->bytes, QByteArray("dati"));
        // Checks the filter passed to the dialog, order included. The extra parentheses keep the
        // commas of the braced list from being read as macro arguments.
        QCOMPARE(dialoghi.calls.last().extensions,
                 (QStringList{sClientiFattura("xml"), sClientiFattura("pdf"), sClientiFattura("jpg"),
                              sClientiFattura("jpeg"), sClientiFattura("png"), sClientiFattura("webp"),
                              sClientiFattura("p7m"), sClientiFattura("zip")}));
        // Cancelled: nothing.
        QVERIFY(!vt_test::await(FatturaImportService::instance().pick()));
    }

    void indirizzoPec_data()
    {
        QTest::addColumn<QString>("indirizzo");
        QTest::addColumn<bool>("pec");
        QTest::newRow("pec label") << sClientiFattura("studio@pec.rossi.it") << true;
        // Blanks around the address are ignored and case does not count, so a pasted address is
        // still recognised.
        QTest::newRow("pec label, capitals and blanks") << sClientiFattura("  Studio@PEC.Rossi.IT ") << true;
        QTest::newRow("ordinary mail") << sClientiFattura("mario@gmail.com") << false;
        // The domain after the last at sign would qualify, but an address with two of them is
        // malformed and is refused before that matters.
        QTest::newRow("two at signs") << sClientiFattura("a@b@pec.it") << false;
        QTest::newRow("ends with at") << sClientiFattura("mario@") << false;
        // "specchio" contains the letters "pec". The match must be on a whole label between dots,
        // or ordinary domains like this one would pass.
        QTest::newRow("pec only inside a label") << sClientiFattura("a@specchio.it") << false;
        // The provider list comes from the build settings and may be empty. The check keeps
        // first() from being called on an empty list; in such a build these three rows do not
        // exist.
        if (!BuildSettings::pecDomains().isEmpty()) {
            const QString d = BuildSettings::pecDomains().first();
            // A listed domain matches when it is the whole domain or follows a dot, as in
            // "studio." plus the domain. A bare suffix test would also accept the third row, where
            // "x" is glued to the front and makes a different domain.
            QTest::newRow("provider domain") << sClientiFattura("a@") + d << true;
            QTest::newRow("provider subdomain") << sClientiFattura("a@studio.") + d << true;
            QTest::newRow("provider name as a suffix only") << sClientiFattura("a@x") + d << false;
        }
    }
    void indirizzoPec()
    {
        QFETCH(QString, indirizzo);
        QFETCH(bool, pec);
        // The leading :: is required: inside the class the plain name means this test slot, which
        // hides the free function being tested.
        QCOMPARE(::indirizzoPec(indirizzo), pec);
    }

    void payloadDaRisposta()
    {
        // Late in the evening on purpose. The payload must carry the local day; a detour through
        // UTC would give 6 March in zones west of Greenwich.
        const QDateTime data(QDate(2026, 3, 5), QTime(23, 30));
        // The first line has just a description, to bring out the defaults, and the second is
        // complete. The sender's VAT number has blanks around it, to show the trimming.
        const QVariantMap risposta{
            {sClientiFattura("invoice_lines"),
             QVariantList{QVariantMap{{sClientiFattura("description"), sClientiFattura("Voce")}},
                          QVariantMap{{sClientiFattura("item_code"), sClientiFattura("A1")},
                                      {sClientiFattura("quantity"), 2},
                                      {sClientiFattura("unit_price"), 10.5},
                                      {sClientiFattura("tax_rate"), 10}}}},
            {sClientiFattura("document_number"), sClientiFattura("FPR 7/26")},
            {sClientiFattura("sender"), QVariantMap{{sClientiFattura("vat_id"), sClientiFattura(" 01234567890 ")},
                                                    {sClientiFattura("name"), sClientiFattura("Studio")},
                                                    {sClientiFattura("country_code"), sClientiFattura("")}}},
            {sClientiFattura("code_recipient"), sClientiFattura("ABC1234")},
        };
        const auto p =
            FatturaPdfService::payloadDaRisposta(risposta, sClientiFattura("Cliente Srl"), data, std::nullopt);
        // Stops the test here if no payload was built, since p is dereferenced in what follows.
        QVERIFY(p);
        // The five keys are numero, data, righe, cessionario and cedente. The count catches an
        // extra key that the single checks below would miss.
        QCOMPARE(p->keys().size(), 5);
        QCOMPARE(p->value(sClientiFattura("numero")).toString(), sClientiFattura("FPR 7/26"));
        QCOMPARE(p->value(sClientiFattura("data")).toString(), sClientiFattura("2026-03-05"));
        const QVariantList righe = p->value(sClientiFattura("righe")).toList();
        QCOMPARE(righe.size(), 2);
        const QVariantMap prima = righe[0].toMap();
        // Defaults for a line without figures: quantity 1, price 0 and rate 22. The quantity is 1,
        // not 0, although the price is 0.
        QCOMPARE(prima.value(sClientiFattura("quantita")).toDouble(), 1.0);
        QCOMPARE(prima.value(sClientiFattura("prezzoUnitario")).toDouble(), 0.0);
        QCOMPARE(prima.value(sClientiFattura("aliquota")).toDouble(), 22.0);
        // Unlike the figures, the optional "codice" and "natura" get no default: the keys are left
        // out, so whoever reads the line must test for them.
        QVERIFY(!prima.contains(sClientiFattura("codice")) && !prima.contains(sClientiFattura("natura")));
        QCOMPARE(righe[1].toMap().value(sClientiFattura("codice")).toString(), sClientiFattura("A1"));
        const QVariantMap cessionario = p->value(sClientiFattura("cessionario")).toMap();
        // The name comes from the caller's argument, while the recipient code comes from the
        // answer. Comparing the whole map also shows that no other buyer key is added.
        QCOMPARE(cessionario, (QVariantMap{{sClientiFattura("denominazione"), sClientiFattura("Cliente Srl")},
                                           {sClientiFattura("codiceDestinatario"), sClientiFattura("ABC1234")},
                                           {sClientiFattura("pec"), sClientiFattura("")}}));
        const QVariantMap cedente = p->value(sClientiFattura("cedente")).toMap();
        QCOMPARE(cedente.value(sClientiFattura("piva")).toString(), sClientiFattura("01234567890"));
        QCOMPARE(cedente.value(sClientiFattura("nazione")).toString(), sClientiFattura("IT"));
        // The sender had neither value, so the keys are missing rather than empty.
        QVERIFY(!cedente.contains(sClientiFattura("codiceFiscale")) &&
                !cedente.contains(sClientiFattura("regimeFiscale")));
        // The caller's number wins.
        QCOMPARE(FatturaPdfService::payloadDaRisposta(risposta, std::nullopt, data, sClientiFattura("9"))
                     ->value(sClientiFattura("numero"))
                     .toString(),
                 sClientiFattura("9"));

        // Only a summary: an empty table; neither: nothing.
        const auto soloRiepilogo = FatturaPdfService::payloadDaRisposta(
            {{sClientiFattura("tax_summary"), QVariantList{}}}, std::nullopt, data, std::nullopt);
        // A tax summary is enough to build a payload, with no lines in it. The payload exists but
        // "righe" is empty, so a caller cannot take its presence as proof that there are details
        // to show.
        QVERIFY(soloRiepilogo && soloRiepilogo->value(sClientiFattura("righe")).toList().isEmpty());
        // With no recipient code in the answer, seven zeros are put in its place.
        QCOMPARE(soloRiepilogo->value(sClientiFattura("cessionario"))
                     .toMap()
                     .value(sClientiFattura("codiceDestinatario"))
                     .toString(),
                 sClientiFattura("0000000"));
        // A sender alone, with neither lines nor summary, gives nullopt: there is no invoice
        // content to build from.
        QVERIFY(!FatturaPdfService::payloadDaRisposta({{sClientiFattura("sender"), QVariantMap{}}}, std::nullopt, data,
                                                      std::nullopt));
        // A sender that is not a map counts as no data and gives an empty map. The two checks
        // below are stricter: lines of the wrong type raise TypeError.
        QCOMPARE(FatturaPdfService::_cedenteDaSender(QVariant(sClientiFattura("x"))), QVariantMap());
        QVERIFY_THROWS_EXCEPTION(
            TypeError, FatturaPdfService::payloadDaRisposta({{sClientiFattura("invoice_lines"), sClientiFattura("x")}},
                                                            std::nullopt, data, std::nullopt));
        // A missing quantity gets the default 1, but a quantity that is present as text throws.
        // Falling back to 1 here would change the invoice's total without notice.
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 FatturaPdfService::payloadDaRisposta(
                                     {{sClientiFattura("invoice_lines"),
                                       QVariantList{QVariantMap{{sClientiFattura("quantity"), sClientiFattura("2")}}}}},
                                     std::nullopt, data, std::nullopt));
    }

    // ------------------------------------------------------------ the calls

    void erroriDellaChiamata_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("testo");
        // The uncertain outcome reaches the test as a plain exception, hence the "Exception: " in
        // front. The sentence itself is taken from the service, so rewording it does not break
        // these rows.
        const QString incerto = sClientiFattura("Exception: ") + FatturaService::testoEsitoIncerto();
        // The fault carries no server text, so the service error shows its fallback sentence, the
        // same one as in the erroreServizio table.
        QTest::newRow("refusal becomes the service error")
            << sClientiFattura("invoice_create") << sClientiFattura("resource-exhausted")
            << sClientiFattura("Il servizio di fatturazione non è disponibile in questo momento.");
        // When an issue breaks off like this, the invoice may already have gone out. The error
        // must say that the outcome is unknown, since inviting a retry could issue it twice.
        QTest::newRow("service dropped the issue: uncertain")
            << sClientiFattura("invoice_create") << sClientiFattura("unavailable") << incerto;
        QTest::newRow("client deadline on issue: uncertain")
            << sClientiFattura("invoice_create") << sClientiFattura("deadline-exceeded") << incerto;
        QTest::newRow("client deadline on validation: uncertain")
            << sClientiFattura("invoice_validate") << sClientiFattura("deadline-exceeded") << incerto;
        // The same code on a validation is not uncertain, because validating issues nothing: the
        // original code is passed on. A client deadline, in the row above, is worded as uncertain
        // for both operations.
        QTest::newRow("unavailable validation passed on")
            << sClientiFattura("invoice_validate") << sClientiFattura("unavailable") << sClientiFattura("unavailable");
        QTest::newRow("permission denied passed on")
            << sClientiFattura("invoice_create") << sClientiFattura("permission-denied")
            << sClientiFattura("permission-denied");
    }
    void erroriDellaChiamata()
    {
        QFETCH(QString, op);
        QFETCH(QString, codice);
        QFETCH(QString, testo);
        // Both operations go through the one callable "fatturaOpenapi" and differ in the request's
        // "op", so a single fault serves every row.
        m_fx->functions->faults.fail(sClientiFattura("fatturaOpenapi"), codice);
        const QString errore =
            op == QLatin1String("invoice_create")
                ? vt_test::errorOf(FatturaService::instance().creaFattura(payloadMinimo(), std::nullopt, {}))
                : vt_test::errorOf(FatturaService::instance().validaFattura(payloadMinimo()));
        // Looks for the text inside the error, because errors that are passed on may have more
        // around the code. QVERIFY2 prints the full error when the check fails.
        QVERIFY2(errore.contains(testo), qPrintable(errore));
    }

    void erroreServizioDalServer()
    {
        // Here the refusal has a server text, so the user sees "CAP errato", cleaned of prefix and
        // blanks, instead of the fallback sentence.
        m_fx->functions->faults.fail(sClientiFattura("fatturaOpenapi"), sClientiFattura("resource-exhausted"),
                                     sClientiFattura("fatturaOpenapi:   CAP errato "));
        QCOMPARE(messaggioDi<ErroreServizioFattura>(FatturaService::instance().validaFattura(payloadMinimo())),
                 sClientiFattura("CAP errato"));
    }

    void attesaDiCentoquindiciSecondi()
    {
        // The answer is held back for 200,000 ms so that the client's own deadline comes first.
        // The time is that of the manual clock, so the test does not really wait.
        m_fx->functions->faults.delay(sClientiFattura("fatturaOpenapi"), 200000);
        std::exception_ptr errore;
        bool finita = false;
        // The lambda captures nothing and gets pointers as arguments. It is a temporary, gone at
        // the end of this statement while the coroutine is still suspended; captures would dangle,
        // whereas parameters are copied into the coroutine's frame.
        auto task = [](std::exception_ptr *e, bool *f) -> QCoro::Task<void> {
            try {
                co_await FatturaService::instance().creaFattura(payloadMinimo(), std::nullopt, QStringList());
            } catch (...) {
                *e = std::current_exception();
            }
            *f = true;
        }(&errore, &finita);
        // Lets the pending work run, so that the request reaches the log before it is examined.
        vt_test::scorri();
        // The client waits at least as long as the service.
        QCOMPARE(m_fx->functions->log.size(), 1);
        QVERIFY(m_fx->functions->log.first().timeoutMs >= FatturaService::kTimeoutFatturaMs);
        const QVariantMap inviata = m_fx->functions->log.first().data.toMap();
        // A QVariantMap lists its keys in sorted order, so the expected list is alphabetical.
        QCOMPARE(inviata.keys(),
                 (QStringList{sClientiFattura("idempotenza"), sClientiFattura("op"), sClientiFattura("payload")}));
        // The key that identifies the issue: series, year and number. An ordinary TD01 goes in
        // "fatture", and 2026 and "7" match the payload's date and number.
        QCOMPARE(inviata.value(sClientiFattura("idempotenza")).toMap(),
                 (QVariantMap{{sClientiFattura("serie"), sClientiFattura("fatture")},
                              {sClientiFattura("anno"), 2026},
                              {sClientiFattura("numero"), sClientiFattura("7")}}));
        // Stops one millisecond short of the limit to prove that the call is still waiting; the
        // single millisecond below then ends it. Together the two steps pin the exact limit, which
        // one large step would not.
        m_clock->advance(FatturaService::kTimeoutFatturaMs - 1);
        vt_test::scorri();
        QVERIFY(!finita);
        m_clock->advance(1);
        QVERIFY(vt_test::finche([&] { return finita; }));
        QCOMPARE(errorText(errore), sClientiFattura("Exception: ") + FatturaService::testoEsitoIncerto());
        // Moves past the held-back answer, so that it falls due within this test and is not still
        // pending when cleanup() takes the fixture down.
        m_clock->advance(200000);
        vt_test::scorri();
    }

    void fuoriOggettoNonChiamaNulla()
    {
        // The second argument is not in the list given as the third, so the call is refused with
        // its own error type.
        const QString m = messaggioDi<FatturaFuoriOggetto>(FatturaService::instance().creaFattura(
            payloadMinimo(), sClientiFattura("sviluppo_software"), {sClientiFattura("commercio")}));
        QVERIFY(!m.isEmpty());
        // The empty log shows that the refusal comes before any request, so nothing can have been
        // issued.
        QVERIFY(m_fx->functions->log.isEmpty());
        // A credit note goes in its own series.
        m_fx->functionsEngine->registerCallable(sClientiFattura("fatturaOpenapi"), &risponde);
        // The document type alone is changed to TD04. It moves the idempotency key to
        // "note_credito", so credit note 7 does not collide with invoice 7 of the same year.
        QVariantMap nota = payloadMinimo();
        nota.insert(sClientiFattura("tipoDocumento"), sClientiFattura("TD04"));
        vt_test::await(FatturaService::instance().creaFattura(nota, sClientiFattura("sviluppo_software"), {}));
        QCOMPARE(
            ultimaRichiesta.value(sClientiFattura("idempotenza")).toMap().value(sClientiFattura("serie")).toString(),
            sClientiFattura("note_credito"));
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("op")).toString(), sClientiFattura("invoice_create"));
        // The invoice is not sent bare: it sits under the single key "fattura" inside "payload".
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("payload")).toMap().keys(),
                 QStringList{sClientiFattura("fattura")});
    }

    void originaleLegge_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<QString>("esito"); // "payload", "file:<type>", or the error message
        const QVariantMap conRighe{{sClientiFattura("righe"),
                                    QVariantList{QVariantMap{{sClientiFattura("descrizione"), sClientiFattura("A")}}}}};
        // Both forms are in the answer, and the readable payload is preferred to the raw file.
        QTest::newRow("payload with lines wins over the file")
            << QVariant(QVariantMap{{sClientiFattura("payload"), conRighe},
                                    {sClientiFattura("xmlBase64"), sClientiFattura("PGE+PC9hPg==")}})
            << sClientiFattura("payload");
        // A payload with an empty list of lines is an error of its own, with its own sentence, and
        // not an empty document to display.
        QTest::newRow("payload without lines")
            << QVariant(
                   QVariantMap{{sClientiFattura("payload"), QVariantMap{{sClientiFattura("righe"), QVariantList{}}}}})
            << sClientiFattura("Il documento è arrivato senza le righe di dettaglio: non c'è niente da mostrare.");
        QTest::newRow("file only") << QVariant(
                                          QVariantMap{{sClientiFattura("xmlBase64"), sClientiFattura("PGE+PC9hPg==")},
                                                      {sClientiFattura("contentType"), sClientiFattura("text/xml")}})
                                   << sClientiFattura("file:text/xml");
        // Neither payload nor file: the answer arrived, but there is nothing in it to open, so the
        // message invites a later retry.
        QTest::newRow("empty file") << QVariant(QVariantMap{{sClientiFattura("origine"), sClientiFattura("x")}})
                                    << sClientiFattura("Il documento originale è arrivato vuoto. Riprova più tardi.");
    }
    void originaleLegge()
    {
        QFETCH(QVariant, risposta);
        QFETCH(QString, esito);
        rispostaFissa = risposta;
        m_fx->functionsEngine->registerCallable(sClientiFattura("fatturaOriginale"), &rispondeFisso);
        // One block serves both kinds of row. A row that expects an error lands in the catch,
        // where "esito" is the message; if such a call succeeded instead, the comparison with
        // "payload" or "file:" would fail.
        try {
            const EsitoOriginale e = vt_test::await(FatturaService::instance().originale(sClientiFattura("abc"), true));
            QCOMPARE(ultimaRichiesta, (QVariantMap{{sClientiFattura("docId"), sClientiFattura("abc")},
                                                   {sClientiFattura("inArchivio"), true}}));
            // With no payload the file must be there, so it is dereferenced without a test. The
            // separate check on the file below also covers an answer that carries both.
            if (e.payload)
                QCOMPARE(sClientiFattura("payload"), esito);
            else
                QCOMPARE(sClientiFattura("file:") + e.file->contentType, esito);
            if (e.file)
                QCOMPARE(e.file->bytes, QByteArray("<a></a>"));
        } catch (const ErroreOriginaleFattura &e) {
            QCOMPARE(e.messaggio(), esito);
        }
    }

    void originaleErrori()
    {
        // The server text is just the prefix, so the sentence follows from the code "not-found",
        // as in the messaggioOriginale table.
        m_fx->functions->faults.fail(sClientiFattura("fatturaOriginale"), sClientiFattura("not-found"),
                                     sClientiFattura("fatturaOriginale: "));
        QCOMPARE(messaggioDi<ErroreOriginaleFattura>(FatturaService::instance().originale(sClientiFattura("x"), false)),
                 sClientiFattura("L'originale di questo documento non è disponibile."));
        // Not base64: passed on, not worded.
        rispostaFissa = QVariantMap{{sClientiFattura("xmlBase64"), sClientiFattura("***")}};
        m_fx->functionsEngine->registerCallable(sClientiFattura("fatturaOriginale"), &rispondeFisso);
        // Broken base64 is a malformed answer, not a missing original, so it surfaces as
        // "type-error" and not as an ErroreOriginaleFattura.
        QCOMPARE(vt_test::codeOf(FatturaService::instance().originale(sClientiFattura("x"), false)),
                 sClientiFattura("type-error"));

        m_fx->functions->faults.delay(sClientiFattura("fatturaOriginale"), 100000);
        bool finita = false;
        QString messaggio;
        // Pointers as arguments, no captures, for the same lifetime reason as in the issuing test.
        // Only ErroreOriginaleFattura is caught: with another exception the flag stays false and
        // the wait below fails.
        auto task = [](bool *f, QString *m) -> QCoro::Task<void> {
            try {
                co_await FatturaService::instance().originale(sClientiFattura("y"), false);
            } catch (const ErroreOriginaleFattura &e) {
                *m = e.messaggio();
            }
            *f = true;
        }(&finita, &messaggio);
        vt_test::scorri();
        QVERIFY(m_fx->functions->log.last().timeoutMs >= FatturaService::kTimeoutOriginaleMs);
        m_clock->advance(FatturaService::kTimeoutOriginaleMs);
        QVERIFY(vt_test::finche([&] { return finita; }));
        // A timeout while downloading has a definite wording that invites a retry. Reading has no
        // side effects, so there is no uncertain outcome as there is when issuing.
        QCOMPARE(messaggio,
                 sClientiFattura("Il download dell'originale è andato troppo per le lunghe. Riprova fra un minuto."));
        // Lets the held-back answer fall due before the fixture is taken down.
        m_clock->advance(100000);
        vt_test::scorri();
    }

    void firmaRichiesta_data()
    {
        // The level is stored as an int, so the enum does not have to be known to Qt's type system
        // to be a table column; the test casts it back.
        QTest::addColumn<int>("livello");
        QTest::addColumn<QString>("livelloInviato");
        QTest::newRow("simple") << int(LivelloFirma::semplice) << sClientiFattura("semplice");
        QTest::newRow("advanced") << int(LivelloFirma::avanzata) << sClientiFattura("avanzata");
    }
    void firmaRichiesta()
    {
        QFETCH(int, livello);
        QFETCH(QString, livelloInviato);
        m_fx->functionsEngine->registerCallable(sClientiFattura("richiediFirmaDocumento"), &risponde);
        // Phone and e-mail are passed as nullopt, and the payload goes in as data: turning it into
        // a PDF is the service's job, checked at the end.
        vt_test::await(FirmaService::instance().chiediFirma(std::nullopt, sClientiFattura("doc1"), std::nullopt,
                                                            LivelloFirma(livello), sClientiFattura("Mario Rossi"),
                                                            payloadMinimo(), sClientiFattura("PROFORMA")));
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("livello")).toString(), livelloInviato);
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("email")).toString(), QString(""));
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("cellulare")).toString(), QString(""));
        // The surname is not cut out of the two-word name passed in: the field reads empty.
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("cognome")).toString(), QString(""));
        QCOMPARE(ultimaRichiesta.value(sClientiFattura("documentoId")).toString(), sClientiFattura("doc1"));
        // A PDF file begins with "%PDF". Decoding the field and finding it shows that a real
        // document was made from the payload and sent as base64.
        QVERIFY(QByteArray::fromBase64(ultimaRichiesta.value(sClientiFattura("pdfBase64")).toString().toLatin1())
                    .startsWith("%PDF"));
    }

    void firmaErrori_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("messaggioServer");
        QTest::addColumn<QString>("atteso");
        // An answer that is missing, or a list as in the next row, is reported as not recognised:
        // the call went through, but there is no map to read.
        QTest::newRow("answer absent") << QVariant() << QString() << QString()
                                       << sClientiFattura("Risposta non riconosciuta dal server.");
        QTest::newRow("answer a list") << QVariant(QVariantList{}) << QString() << QString()
                                       << sClientiFattura("Risposta non riconosciuta dal server.");
        // The server's message is passed on as it is, leading blank included. This differs from
        // the invoice errors, which are trimmed.
        QTest::newRow("callable error with message")
            << QVariant() << sClientiFattura("failed-precondition") << sClientiFattura(" Documento già firmato")
            << sClientiFattura(" Documento già firmato");
        // Blanks alone do not count as a message, so the fallback sentence is used. The blank test
        // must not alter the text in the row above.
        QTest::newRow("callable error, blank message")
            << QVariant() << sClientiFattura("internal") << sClientiFattura("  ")
            << sClientiFattura("Firma non avviata.");
    }
    void firmaErrori()
    {
        QFETCH(QVariant, risposta);
        QFETCH(QString, codice);
        QFETCH(QString, messaggioServer);
        QFETCH(QString, atteso);
        rispostaFissa = risposta;
        m_fx->functionsEngine->registerCallable(sClientiFattura("richiediFirmaDocumento"), &rispondeFisso);
        // Rows without a code test the answer itself. With a code the fault takes the place of the
        // registered callable, and "risposta" plays no part.
        if (!codice.isEmpty())
            m_fx->functions->faults.fail(sClientiFattura("richiediFirmaDocumento"), codice, messaggioServer);
        QCOMPARE(messaggioDi<FirmaException>(FirmaService::instance().chiediFirma(
                     sClientiFattura("+39 333 1234567"), sClientiFattura("doc1"), sClientiFattura("a@b.it"),
                     LivelloFirma::semplice, sClientiFattura("M"), payloadMinimo(), sClientiFattura("PREVENTIVO"))),
                 atteso);
    }

    void firmaAggiornaStato_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<bool>("cambiato");
        QTest::newRow("changed") << QVariant(QVariantMap{{sClientiFattura("cambiato"), true}}) << true;
        // The answer must be a real boolean. QVariant's own conversion would turn the text "true"
        // into true, so this row guards against reading the value with a plain toBool().
        QTest::newRow("text true") << QVariant(QVariantMap{{sClientiFattura("cambiato"), sClientiFattura("true")}})
                                   << false;
        // Here a missing answer simply means "not changed", while the same answer to a signature
        // request is an error.
        QTest::newRow("absent answer") << QVariant() << false;
        QTest::newRow("not changed") << QVariant(QVariantMap{{sClientiFattura("cambiato"), false}}) << false;
    }
    void firmaAggiornaStato()
    {
        QFETCH(QVariant, risposta);
        QFETCH(bool, cambiato);
        rispostaFissa = risposta;
        m_fx->functionsEngine->registerCallable(sClientiFattura("aggiornaStatoFirma"), &rispondeFisso);
        QCOMPARE(vt_test::await(FirmaService::instance().aggiornaStato(sClientiFattura("doc9"))), cambiato);
        QCOMPARE(ultimaRichiesta, (QVariantMap{{sClientiFattura("documentoId"), sClientiFattura("doc9")}}));
        // Set after the successful call, so one row covers both paths. The fault has no server
        // text, which brings out this call's own fallback, different from the one for starting a
        // signature.
        m_fx->functions->faults.fail(sClientiFattura("aggiornaStatoFirma"), sClientiFattura("internal"));
        QCOMPARE(messaggioDi<FirmaException>(FirmaService::instance().aggiornaStato(sClientiFattura("doc9"))),
                 sClientiFattura("Controllo non riuscito."));
    }
};

// Registers the class with the test runner. The include after it is needed because a Q_OBJECT
// class defined in a .cpp file needs its moc output in the same unit, placed after the class
// definition.
VT_TEST(ClientiFatturaTest)
#include "tst_clienti_fattura.moc"

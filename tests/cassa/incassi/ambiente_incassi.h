/*
 * Builds the world a test runs in and the data fed to it. Ambiente takes its window, store and
 * engines from SchermoFixture and connects two invoice readers; then put and profilo seed records,
 * mostra shows a widget, and read or lista tell what was stored. XmlFattura turns a few fields
 * into the bytes of an electronic invoice for tests that import one. The free functions build
 * dates, let the window settle and find widgets by object name.
 */
#pragma once
// The ground of the incoming-payments tests: a ManualClock (today is 10
// March 2026, 10:00), the embedded engines with a signed-in user, the
// invoice reader wired into the local backend, a FatturaPA XML writer, and
// a themed window of a chosen size whose navigator holds the screen.
#include "clock.h"
#include "platform_fixture.h"
#include "schermo_fixture.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"

#include "platform/device/picked_doc.h"
#include "services/fatture/fattura_xml_import_service.h"
#include "theme/vantoro_theme.h"

#include <QTest>

#include <memory>

namespace incassi_test {

using vt_test::finche;

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

// Local time, by default at ten, the hour the manual clock starts from. Pass ora 0 to compare with
// a day picked in a sheet, which is stored at midnight.
inline QDateTime il(int anno, int mese, int giorno, int ora = 10, int minuto = 0)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, minuto));
}

// Both profilo and XmlFattura::cedentePiva default to this number, so a default invoice is one the
// user issued.
inline const QString kPivaUtente = QStringLiteral("01234567890");
inline const QString kPivaFornitore = QStringLiteral("09876543210");

// A FatturaPA file of one line: price × 1 at the given VAT rate.
struct XmlFattura {
    QString tipo = QStringLiteral("TD01");
    QString numero = QStringLiteral("7/2026");
    QString data = QStringLiteral("2026-02-20");
    QString cedentePiva = kPivaUtente;
    QString cedente = QStringLiteral("Studio Test");
    QString cliente = QStringLiteral("Rossi Srl");
    // Net of VAT: the defaults give 100 net plus 22 VAT.
    double prezzo = 100;
    double aliquota = 22;
    // The withholding and the payment terms, written when set.
    std::optional<double> ritenuta;
    std::optional<double> importoPagamento;
    QString scadenzaPagamento;

    // The first arg call fills %1 to %8 in one pass; the second takes the two lowest markers left,
    // %9 and %10. Values go in unescaped, so names must be free of XML markup and of a percent
    // sign followed by a digit.
    QByteArray bytes() const
    {
        // QString::number ignores the locale, so the decimal sign is a point: 100 becomes 100.00.
        const QString p = QString::number(prezzo, 'f', 2);
        const QString a = QString::number(aliquota, 'f', 2);
        const QString x =
            QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<p:FatturaElettronica versione=\"FPR12\" "
                "xmlns:p=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2\">"
                "<FatturaElettronicaHeader>"
                "<DatiTrasmissione><CodiceDestinatario>0000000</CodiceDestinatario></DatiTrasmissione>"
                "<CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>%1</IdCodice></"
                "IdFiscaleIVA>"
                "<Anagrafica><Denominazione>%2</Denominazione></Anagrafica><RegimeFiscale>RF01</RegimeFiscale></"
                "DatiAnagrafici>"
                "<Sede><Indirizzo>Via Verdi "
                "5</Indirizzo><CAP>50100</CAP><Comune>Firenze</Comune><Provincia>FI</Provincia></Sede>"
                "</CedentePrestatore>"
                "<CessionarioCommittente><DatiAnagrafici><Anagrafica><Denominazione>%3</Denominazione></Anagrafica></"
                "DatiAnagrafici>"
                "<Sede><Indirizzo>Via Po "
                "2</Indirizzo><CAP>10100</CAP><Comune>Torino</Comune></Sede></CessionarioCommittente>"
                "</FatturaElettronicaHeader>"
                "<FatturaElettronicaBody><DatiGenerali><DatiGeneraliDocumento>"
                "<TipoDocumento>%4</TipoDocumento><Data>%5</Data><Numero>%6</Numero>%9"
                "</DatiGeneraliDocumento></DatiGenerali>"
                "<DatiBeniServizi><DettaglioLinee><NumeroLinea>1</NumeroLinea><Descrizione>Consulenza</Descrizione>"
                "<Quantita>1.00</Quantita><PrezzoUnitario>%7</PrezzoUnitario><PrezzoTotale>%7</PrezzoTotale>"
                "<AliquotaIVA>%8</AliquotaIVA></DettaglioLinee></DatiBeniServizi>%10"
                "</FatturaElettronicaBody></p:FatturaElettronica>\n")
                .arg(cedentePiva, cedente, cliente, tipo, data, numero, p, a)
                .arg(datiRitenuta(), datiPagamento());
        return x.toUtf8();
    }
    PickedDoc doc() const { return PickedDoc{bytes(), QStringLiteral("text/xml"), QStringLiteral("xml")}; }

    QString datiRitenuta() const
    {
        // Tests presence, not value, so a withholding of 0 is still written as 0.00. The rate
        // stays 20.00 whatever the amount; 20 fits the default price of 100.
        if (!ritenuta)
            return {};
        return QStringLiteral("<DatiRitenuta><TipoRitenuta>RT01</TipoRitenuta><ImportoRitenuta>%1</ImportoRitenuta>"
                              "<AliquotaRitenuta>20.00</AliquotaRitenuta><CausalePagamento>A</CausalePagamento>"
                              "</DatiRitenuta>")
            .arg(QString::number(*ritenuta, 'f', 2));
    }
    QString datiPagamento() const
    {
        // Either value is enough to write the block: a due date alone gives a payment detail
        // without an amount. With neither, the empty string makes %10 vanish.
        if (!importoPagamento && scadenzaPagamento.isEmpty())
            return {};
        QString d = QStringLiteral("<ModalitaPagamento>MP05</ModalitaPagamento>");
        if (!scadenzaPagamento.isEmpty())
            d += QStringLiteral("<DataScadenzaPagamento>%1</DataScadenzaPagamento>").arg(scadenzaPagamento);
        if (importoPagamento)
            d += QStringLiteral("<ImportoPagamento>%1</ImportoPagamento>")
                     .arg(QString::number(*importoPagamento, 'f', 2));
        return QStringLiteral("<DatiPagamento><CondizioniPagamento>TP02</CondizioniPagamento><DettaglioPagamento>") +
               d + QStringLiteral("</DettaglioPagamento></DatiPagamento>");
    }
};

struct Ambiente : vt_test::SchermoFixture {
    Ambiente() : SchermoFixture(il(2026, 3, 10))
    {
        // Both readers hand the raw bytes to the same import service, so an import through the
        // local backend parses with the application's own code.
        fx->functionsEngine->setLettoreFatturaPa(
            [](const QByteArray &b) { return FatturaXmlImportService::instance().payloadDaBytes(b); });
        fx->functionsEngine->setLettoreCorpiFatturaPa(
            [](const QByteArray &b) { return FatturaXmlImportService::instance().leggiFile(b); });
    }

    void put(const QString &relativo, const QVariantMap &dati) { fx->store.put(percorso(relativo), dati); }
    DocumentSnapshot read(const QString &relativo) { return fx->store.read(percorso(relativo)); }
    QList<DocumentSnapshot> lista(const QString &collezione)
    {
        return vt_test::await(fx->store.admin().collection(percorso(collezione)).get()).docs;
    }
    // The user's profile: regime and VAT number.
    void profilo(const QString &tipoSoggetto, const QString &piva = kPivaUtente)
    {
        fx->store.put(QStringLiteral("users/") + fx->uid,
                      {{QStringLiteral("profilo"),
                        QVariantMap{{QStringLiteral("tipoSoggetto"), tipoSoggetto}, {QStringLiteral("pIva"), piva}}}});
    }
    // The AI-processing consent, already given.
    void consenso() { fx->device.keychain->entries.insert(QStringLiteral("vt_ai_consent"), QStringLiteral("1")); }

    // Hides the base method to add a default size, one at which the payments screen shows two
    // panes.
    template <typename W>
    W *mostra(W *root, QSize dimensione = QSize(1280, 800))
    {
        return SchermoFixture::mostra(root, dimensione);
    }
};

// The visible widgets named nome, top to bottom.
template <typename T = QWidget>
QList<T *> visibili(QWidget *w, const QString &nome)
{
    QList<T *> out;
    for (T *c : w->findChildren<T *>(nome))
        if (c->isVisible())
            out << c;
    // Stable, so widgets at the same height keep the order findChildren gave them. mapTo needs w
    // to be an ancestor, which holds for its own descendants.
    std::stable_sort(out.begin(), out.end(),
                     [w](T *a, T *b) { return a->mapTo(w, QPoint()).y() < b->mapTo(w, QPoint()).y(); });
    return out;
}

} // namespace incassi_test

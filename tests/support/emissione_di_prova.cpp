/*
 * Builds fixed invoice data for tests in two layers. It first fills the input of the payload
 * builder with seller, customer and a single line, then fills the issue record, which carries the
 * built payload beside its own copies of number, date, customer and totals. Only the number and
 * the year vary, so the same arguments describe the same invoice.
 */
#include "emissione_di_prova.h"

#include "models/fattura_payload.h"

namespace vt_test {

DatiEmissione emissioneDiProva(int numero, int anno)
{
    DatiFatturaPayload p;
    p.cedente = {{QStringLiteral("piva"), QStringLiteral("01234567897")},
                 {QStringLiteral("codiceFiscale"), QStringLiteral("RSSMRA80A01H501U")},
                 {QStringLiteral("denominazione"), QStringLiteral("Studio Rossi")},
                 {QStringLiteral("regimeFiscale"), QStringLiteral("RF01")},
                 {QStringLiteral("indirizzo"), QStringLiteral("Via Roma 1")},
                 {QStringLiteral("cap"), QStringLiteral("00100")},
                 {QStringLiteral("comune"), QStringLiteral("Roma")},
                 {QStringLiteral("provincia"), QStringLiteral("RM")},
                 {QStringLiteral("nazione"), QStringLiteral("IT")}};
    ClienteFattura c;
    c.denominazione = QStringLiteral("Bianchi S.r.l.");
    c.piva = QStringLiteral("09876543217");
    c.indirizzo = QStringLiteral("Corso Italia 10");
    c.cap = QStringLiteral("20122");
    c.comune = QStringLiteral("Milano");
    c.provincia = QStringLiteral("MI");
    c.nazione = QStringLiteral("IT");
    c.codiceDestinatario = QStringLiteral("ABC1234");
    p.cliente = c;
    p.data = QDateTime(QDate(anno, 3, 5), QTime(10, 0));
    // The same argument is kept as text and as an integer: 7 gives "7" here and 7 in progressivo.
    p.numero = QString::number(numero);
    p.progressivo = numero;
    p.tipoDocumento = QStringLiteral("TD01");
    p.modalitaPagamento = QStringLiteral("MP05");
    p.iban = QStringLiteral("IT60X0542811101000000123456");
    p.beneficiario = QStringLiteral("Studio Rossi");
    RigaFattura r;
    r.descrizione = QStringLiteral("Consulenza");
    r.quantita = 1;
    r.prezzoUnitario = 100;
    r.aliquota = 22;
    p.righe = {r};

    DatiEmissione d;
    d.serie = QStringLiteral("fatture");
    d.numero = p.numero;
    d.data = p.data;
    d.clienteNome = c.denominazione;
    // Written by hand, not computed from the line: 1 × 100 at 22 % gives 100 and 22. A change to
    // quantity, price or rate must be made here too.
    d.imponibile = 100;
    d.imposta = 22;
    d.tipoDocumento = QStringLiteral("TD01");
    d.payload = buildFatturaPayload(p);
    d.cliente = c;
    return d;
}

} // namespace vt_test

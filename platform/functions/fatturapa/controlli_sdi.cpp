/*
 * Reads an invoice's XML into plain values, then compares those values with one another and
 * returns an Italian sentence for what does not agree. leggiControllo walks the XML as a stream
 * and fills a ContenutoControllo with dates, identifiers, lines and VAT summaries, and
 * controlliSdi runs the comparisons on it. The lines are totalled by rate and natura before the
 * summaries are examined, so the loop over the lines has to come first. Numbers are kept both as
 * doubles, for the arithmetic, and as the file's own text, for the messages. Nothing is carried
 * from one call to the next.
 */
#include "controlli_sdi.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>

namespace fatturapa {

namespace {

// SdI's tolerances: one cent on a line's total and on the VAT of a summary,
// one euroControllo on a summary's taxable amount (which may carry a rounding).
constexpr double kTolleranzaCentesimoSdi = 0.01;
constexpr double kTolleranzaImponibileSdi = 1.00;
// Decimal texts read as doubles: their difference may exceed the tolerance
// by a few units of the last place.
constexpr double kMargineSdi = 1e-9;

// One DettaglioLinee. The quantity starts at 1 in both forms, so a line without Quantita is
// checked as one unit: its total must then equal its unit price.
struct LineaControllo {
    QString numero;
    double quantita = 1;
    QString quantitaTesto = QStringLiteral("1");
    double prezzoUnitario = 0;
    QString prezzoUnitarioTesto;
    double prezzoTotale = 0;
    QString prezzoTotaleTesto;
    double aliquota = 0;
    QString aliquotaTesto;
    QString natura;
};

struct RiepilogoControllo {
    double aliquota = 0;
    QString aliquotaTesto;
    QString natura;
    double imponibile = 0;
    QString imponibileTesto;
    double imposta = 0;
    QString impostaTesto;
};

// What the checks need from the whole file. A field the file does not hold keeps its empty or
// false default, and the checks read that as absent; an invalid data switches off the date
// comparisons.
struct ContenutoControllo {
    QDate data;
    QList<QDate> dateCollegate;
    bool idFiscaleCliente = false;
    bool codiceFiscaleCliente = false;
    QString tipoDocumento;
    QString codiceDestinatario;
    QString paeseCliente; // of the customer's IdFiscaleIVA
    QString ivaCliente;
    QString paeseCedente;
    QString ivaCedente;
    QList<LineaControllo> linee;
    QList<RiepilogoControllo> riepiloghi;
};

// A number of the file as the user reads it: "0.22" is "0,22".
QString leggibileControllo(const QString &testo)
{
    QString t = testo;
    return t.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString euroControllo(double v)
{
    // The locale is fixed to Italian so that amounts look the same whatever the system's language:
    // 0.5 gives "0,50 €".
    static const QLocale it(QLocale::Italian, QLocale::Italy);
    return it.toString(v, 'f', 2) + QStringLiteral(" €");
}

QString giornoControllo(const QDate &d)
{
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// Fills the structure in one pass. Containers are tracked on a stack, leaves are read whole, and
// where a leaf's value goes depends on the containers open around it, because names such as Data,
// IdCodice and AliquotaIVA occur in several blocks.
ContenutoControllo leggiControllo(const QByteArray &xml)
{
    ContenutoControllo c;
    QXmlStreamReader r(xml);
    QStringList percorso;
    // These point into the lists of c. Appending may move a list's items, but an append is
    // followed at once by taking the new last item, so the pointer in use stays valid. Both are
    // null outside their block.
    LineaControllo *linea = nullptr;
    RiepilogoControllo *riepilogo = nullptr;
    // True at any depth below the named container, not just directly inside it.
    const auto dentro = [&](const char *nome) { return percorso.contains(QLatin1String(nome)); };
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::EndElement) {
            const QString nome = r.name().toString();
            if (nome == QLatin1String("DettaglioLinee"))
                linea = nullptr;
            else if (nome == QLatin1String("DatiRiepilogo"))
                riepilogo = nullptr;
            // Balances the append made when a container opened. Leaves are not pushed, and their
            // end tags do not reach this branch.
            if (!percorso.isEmpty())
                percorso.removeLast();
            continue;
        }
        if (t != QXmlStreamReader::StartElement)
            continue;
        const QString nome = r.name().toString();
        if (nome == QLatin1String("DettaglioLinee")) {
            c.linee.append(LineaControllo());
            linea = &c.linee.last();
            percorso.append(nome);
            continue;
        }
        if (nome == QLatin1String("DatiRiepilogo")) {
            c.riepiloghi.append(RiepilogoControllo());
            riepilogo = &c.riepiloghi.last();
            percorso.append(nome);
            continue;
        }
        // The leaves whose text is read. An element not listed here is treated as a container and
        // pushed, so a new field must be added to this list before a branch below can see it.
        static const QStringList foglie{
            QStringLiteral("Data"),          QStringLiteral("IdCodice"),
            QStringLiteral("CodiceFiscale"), QStringLiteral("NumeroLinea"),
            QStringLiteral("Quantita"),      QStringLiteral("PrezzoUnitario"),
            QStringLiteral("PrezzoTotale"),  QStringLiteral("AliquotaIVA"),
            QStringLiteral("Natura"),        QStringLiteral("ImponibileImporto"),
            QStringLiteral("Imposta"),       QStringLiteral("IdPaese"),
            QStringLiteral("TipoDocumento"), QStringLiteral("CodiceDestinatario"),
        };
        if (!foglie.contains(nome)) {
            percorso.append(nome);
            continue;
        }
        // Reads up to and including the leaf's end tag, which is why the leaf must not be pushed
        // on the stack: the loop gets no EndElement to pop it.
        const QString testo = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        // Uses the dot as decimal sign and gives 0 for text that is not a number. For leaves that
        // hold no number the value is simply not used.
        const double valore = testo.toDouble();
        if (nome == QLatin1String("TipoDocumento")) {
            c.tipoDocumento = testo;
        } else if (nome == QLatin1String("CodiceDestinatario")) {
            c.codiceDestinatario = testo;
        } else if (dentro("IdFiscaleIVA") && dentro("DatiAnagrafici") && dentro("CedentePrestatore")) {
            // Tested ahead of the general IdPaese branch, which keeps the customer's country and
            // would swallow the seller's. The sender's IdTrasmittente has the same leaves but no
            // IdFiscaleIVA around it, so it is not taken for the seller.
            if (nome == QLatin1String("IdPaese"))
                c.paeseCedente = testo;
            else if (nome == QLatin1String("IdCodice"))
                c.ivaCedente = testo;
        } else if (nome == QLatin1String("IdPaese")) {
            if (dentro("IdFiscaleIVA") && dentro("CessionarioCommittente"))
                c.paeseCliente = testo;
        } else if (nome == QLatin1String("Data")) {
            // Text that is not an ISO date gives an invalid QDate. For the document it is stored
            // as it is and the checks skip it; for a linked invoice it is left out of the list.
            const QDate d = QDate::fromString(testo, Qt::ISODate);
            if (dentro("DatiGeneraliDocumento"))
                c.data = d;
            else if (dentro("DatiFattureCollegate") && d.isValid())
                c.dateCollegate.append(d);
        } else if (dentro("CessionarioCommittente") && dentro("DatiAnagrafici")) {
            if (nome == QLatin1String("IdCodice") && dentro("IdFiscaleIVA") && !testo.isEmpty()) {
                c.idFiscaleCliente = true;
                c.ivaCliente = testo;
            } else if (nome == QLatin1String("CodiceFiscale") && !testo.isEmpty())
                c.codiceFiscaleCliente = true;
        } else if (linea) {
            if (nome == QLatin1String("NumeroLinea"))
                linea->numero = testo;
            else if (nome == QLatin1String("Quantita")) {
                linea->quantita = valore;
                linea->quantitaTesto = testo;
            } else if (nome == QLatin1String("PrezzoUnitario")) {
                linea->prezzoUnitario = valore;
                linea->prezzoUnitarioTesto = testo;
            } else if (nome == QLatin1String("PrezzoTotale")) {
                linea->prezzoTotale = valore;
                linea->prezzoTotaleTesto = testo;
            } else if (nome == QLatin1String("AliquotaIVA")) {
                linea->aliquota = valore;
                linea->aliquotaTesto = testo;
            } else if (nome == QLatin1String("Natura")) {
                linea->natura = testo;
            }
        } else if (riepilogo) {
            if (nome == QLatin1String("AliquotaIVA")) {
                riepilogo->aliquota = valore;
                riepilogo->aliquotaTesto = testo;
            } else if (nome == QLatin1String("Natura")) {
                riepilogo->natura = testo;
            } else if (nome == QLatin1String("ImponibileImporto")) {
                riepilogo->imponibile = valore;
                riepilogo->imponibileTesto = testo;
            } else if (nome == QLatin1String("Imposta")) {
                riepilogo->imposta = valore;
                riepilogo->impostaTesto = testo;
            }
        }
    }
    // An XML error also ends the loop, so a malformed file returns what was read before the fault.
    return c;
}

// A rate written as a fraction (0.22 for 22 %).
bool frazioneControllo(double aliquota)
{
    // Zero is excluded because it is the proper rate of a VAT-free line, and 1 counts as one per
    // cent: 0.22 is a fraction, while 0, 1 and 22 are not.
    return aliquota > 0 && aliquota < 1;
}

// Joins lines to their summary. Two fixed decimals make "22" and "22.00" the same key, "22.00|",
// while natura keeps VAT-free groups apart, as "0.00|N2.2" and "0.00|N4".
QString chiaveGruppoControllo(double aliquota, const QString &natura)
{
    return QString::number(aliquota, 'f', 2) + QLatin1Char('|') + natura;
}

QString nomeRiepilogoControllo(const RiepilogoControllo &g)
{
    if (!g.natura.isEmpty())
        return QStringLiteral("Riepilogo IVA con natura ") + g.natura;
    return QStringLiteral("Riepilogo IVA al ") + leggibileControllo(g.aliquotaTesto) + QLatin1Char('%');
}

// The editor says the same before anything is sent.
QString testoCodiceEsteroItaliano()
{
    return QStringLiteral("Il codice destinatario XXXXXXX vale solo per un cliente estero con partita IVA straniera: "
                          "SdI scarta la fattura di un cliente italiano che lo porta. Scrivi il codice destinatario "
                          "del cliente, oppure 0000000 e la sua PEC.");
}

QString testoStessaPartitaIva(const QString &partitaIva)
{
    return QStringLiteral("La partita IVA del cliente (%1) è la tua: SdI scarta una fattura in cui chi emette e chi "
                          "riceve hanno la stessa partita IVA. Controlla la partita IVA del cliente.")
        .arg(partitaIva);
}

} // namespace

// Messages come in the order of the checks: dates, customer, recipient code, lines, summaries. A
// fault does not stop the later checks, so the user gets them together.
QStringList controlliSdi(const QByteArray &xml, QDate oggi)
{
    QStringList errori;
    const ContenutoControllo c = leggiControllo(xml);

    if (c.data.isValid() && oggi.isValid() && c.data > oggi)
        errori.append(QStringLiteral("La data del documento (%1) è successiva a oggi (%2): SdI scarta un documento con "
                                     "una data futura.")
                          .arg(giornoControllo(c.data), giornoControllo(oggi)));
    for (const QDate &collegata : c.dateCollegate) {
        if (c.data.isValid() && collegata > c.data) {
            errori.append(QStringLiteral("La data del documento (%1) è anteriore a quella della fattura collegata "
                                         "(%2): SdI scarta un documento, come una nota di credito, datato prima della "
                                         "fattura a cui si riferisce.")
                              .arg(giornoControllo(c.data), giornoControllo(collegata)));
            // One message is enough even when several linked invoices are later than the document.
            break;
        }
    }
    if (!c.idFiscaleCliente && !c.codiceFiscaleCliente)
        errori.append(QStringLiteral("Il file non riporta né la partita IVA né il codice fiscale del cliente: SdI "
                                     "scarta una fattura senza un identificativo del cliente."));

    // SdI's 00313: the code for a recipient abroad needs a foreign VAT identifier.
    if (c.codiceDestinatario == QLatin1String("XXXXXXX") &&
        (c.paeseCliente.isEmpty() || c.paeseCliente == QLatin1String("IT")))
        errori.append(testoCodiceEsteroItaliano());
    // SdI's 00471: no ordinary invoice to oneself.
    if (c.tipoDocumento == QLatin1String("TD01") && !c.ivaCliente.isEmpty() && c.paeseCliente == c.paeseCedente &&
        c.ivaCliente == c.ivaCedente)
        errori.append(testoStessaPartitaIva(c.ivaCliente));

    // Set when a line has a fractional rate, so that the summaries, which repeat the rate of their
    // lines, do not report the same mistake again.
    bool aliquotaFrazione = false;
    QHash<QString, double> sommaLinee;
    for (const LineaControllo &l : c.linee) {
        if (frazioneControllo(l.aliquota)) {
            aliquotaFrazione = true;
            errori.append(QStringLiteral("Riga %1: l'aliquota IVA %2 non è una percentuale. Scrivi l'aliquota in "
                                         "percentuale, ad esempio 22.")
                              .arg(l.numero, leggibileControllo(l.aliquotaTesto)));
        }
        const double atteso = l.quantita * l.prezzoUnitario;
        // The margin matters at the very edge: 1.01 − 1.00 in doubles is slightly more than 0.01
        // and would be refused without it. A quantity of 3 at 0.333 gives 0.999, so a total of
        // 1.00 passes.
        if (std::abs(l.prezzoTotale - atteso) > kTolleranzaCentesimoSdi + kMargineSdi)
            errori.append(QStringLiteral("Riga %1: il prezzo totale (%2) non corrisponde a quantità per prezzo "
                                         "unitario (%3 × %4 = %5): SdI ammette al massimo un centesimo di differenza.")
                              .arg(l.numero, leggibileControllo(l.prezzoTotaleTesto),
                                   leggibileControllo(l.quantitaTesto), leggibileControllo(l.prezzoUnitarioTesto),
                                   euroControllo(atteso)));
        // Adds the total written in the file, not the expected one, so a line that fails the check
        // above does not by itself make its summary fail too.
        sommaLinee[chiaveGruppoControllo(l.aliquota, l.natura)] += l.prezzoTotale;
    }
    for (const RiepilogoControllo &g : c.riepiloghi) {
        if (frazioneControllo(g.aliquota) && !aliquotaFrazione)
            errori.append(QStringLiteral("%1: l'aliquota non è una percentuale. Scrivi l'aliquota in percentuale, ad "
                                         "esempio 22.")
                              .arg(nomeRiepilogoControllo(g)));
        // A key with no lines gives 0, so a summary that matches none of the lines is compared
        // with zero and reported when it exceeds one euro.
        const double linee = sommaLinee.value(chiaveGruppoControllo(g.aliquota, g.natura));
        if (std::abs(g.imponibile - linee) > kTolleranzaImponibileSdi + kMargineSdi)
            errori.append(QStringLiteral("%1: l'imponibile (%2) non corrisponde alla somma delle righe (%3).")
                              .arg(nomeRiepilogoControllo(g), euroControllo(g.imponibile), euroControllo(linee)));
        // Computed on the taxable amount the summary declares, independently of the line sum. For
        // 100.00 at 22 the tax is 22.00: 22.01 is accepted and 22.02 is reported.
        const double imposta = g.imponibile * g.aliquota / 100.0;
        if (std::abs(g.imposta - imposta) > kTolleranzaCentesimoSdi + kMargineSdi)
            errori.append(QStringLiteral("%1: l'imposta (%2) non corrisponde all'imponibile per l'aliquota (%3): SdI "
                                         "ammette al massimo un centesimo di differenza.")
                              .arg(nomeRiepilogoControllo(g), euroControllo(g.imposta), euroControllo(imposta)));
    }
    return errori;
}

} // namespace fatturapa

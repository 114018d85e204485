/*
 * Sends a picked invoice document to the "parseFattura" backend function and turns the answer into
 * typed results. pick() yields the document; analyze() reads the answer as one invoice, while
 * analyzeTutte() reads a list and converts it on a pool thread. Both go through
 * FatturaResult::fromMap(), where VAT numbers are cut to digits and the document type is put in
 * upper case, the forms that emessaDa() and notaCredito() compare against.
 */
#include "services/fatture/fattura_import_service.h"
#include "services/dati_callable.h"
#include "utils/data_iso.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "device/file_dialogs.h"
#include "platform.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace {

std::optional<QString> testoFatturaImport(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (valori::nullo(v))
        return std::nullopt;
    return valori::comeTesto(v);
}

QString soloCifreFatturaImport(QString s)
{
    static const QRegularExpression nonCifre(QStringLiteral("[^0-9]"));
    return s.remove(nonCifre);
}

// Digits only: "IT 0123" gives "0123". A value without digits gives an empty string, which still
// counts as known, unlike none.
std::optional<QString> piva(const QVariantMap &m, const QString &chiave)
{
    const auto t = testoFatturaImport(m, chiave);
    if (!t)
        return std::nullopt;
    return soloCifreFatturaImport(*t);
}

// A missing date and one that cannot be read both give none, so a bad date does not fail the whole
// invoice.
std::optional<QDateTime> dataDa(const QVariantMap &m)
{
    const auto t = testoFatturaImport(m, QStringLiteral("data"));
    if (!t)
        return std::nullopt;
    const QString s = t->trimmed();
    const std::optional<QDateTime> letta = DataIso::momento(s);
    if (!letta)
        return std::nullopt;
    const QDateTime dt = *letta;
    return dt;
}

} // namespace

FatturaResult FatturaResult::fromMap(const QVariantMap &m)
{
    FatturaResult r;
    r.importo = valori::doubleOpt(m, QStringLiteral("importo"));
    r.imponibile = valori::doubleOpt(m, QStringLiteral("imponibile"));
    r.iva = valori::doubleOpt(m, QStringLiteral("iva"));
    valori::doubleOpt(m, QStringLiteral("aliquotaIva")); // checked, not kept
    r.data = dataDa(m);
    r.numero = testoFatturaImport(m, QStringLiteral("numero"));
    r.cedentePiva = piva(m, QStringLiteral("cedentePiva"));
    r.cedenteNome = testoFatturaImport(m, QStringLiteral("cedenteNome"));
    r.cessionarioPiva = piva(m, QStringLiteral("cessionarioPiva"));
    r.cessionarioNome = testoFatturaImport(m, QStringLiteral("cessionarioNome"));
    // A blank type stays none; " td04 " is kept as "TD04", which notaCredito() needs as its test
    // is case-sensitive.
    if (const auto tipo = testoFatturaImport(m, QStringLiteral("tipoDocumento")); tipo && !tipo->trimmed().isEmpty())
        r.tipoDocumento = tipo->trimmed().toUpper();
    r.importoPagamento = valori::doubleOpt(m, QStringLiteral("importoPagamento"));
    r.ritenuta = valori::doubleOpt(m, QStringLiteral("ritenuta"));
    // The first ten characters hold the day, so "2024-03-31T00:00:00" is read as "2024-03-31" and
    // kept as the start of that day in local time.
    if (const auto scadenza = testoFatturaImport(m, QStringLiteral("scadenzaPagamento")))
        if (const std::optional<QDate> giorno = DataIso::giorno(scadenza->left(10)))
            r.scadenzaPagamento = giorno->startOfDay();
    return r;
}

// No list under "fatture", or an empty one, makes the answer itself the single invoice, so the
// result holds at least one entry. One element that fails to convert throws and drops the whole
// list.
QList<FatturaResult> FatturaResult::tutteDaMappa(const QVariantMap &m)
{
    const QVariant fatture = m.value(QStringLiteral("fatture"));
    if (fatture.typeId() != QMetaType::QVariantList)
        return {fromMap(m)};
    QList<FatturaResult> out;
    for (const QVariant &f : fatture.toList())
        out.append(fromMap(valori::risultatoMappa(f, QStringLiteral("parseFattura"))));
    if (out.isEmpty())
        out.append(fromMap(m));
    return out;
}

// An unknown number on either side counts as issued by the user. Once both are known the user's is
// cut to digits like cedentePiva, and one left empty answers false before the comparison, so two
// empty strings never match.
bool FatturaResult::emessaDa(const std::optional<QString> &pivaUtente) const
{
    if (!pivaUtente || !cedentePiva)
        return true;
    const QString mia = soloCifreFatturaImport(*pivaUtente);
    if (mia.isEmpty())
        return false;
    return *cedentePiva == mia;
}

bool FatturaResult::notaCredito() const
{
    return tipoDocumento && tipoDocumento->startsWith(QLatin1String("TD04"));
}

FatturaImportService &FatturaImportService::instance()
{
    static FatturaImportService s;
    return s;
}

QString FatturaImportService::estensione(const QString &nomeFile)
{
    return PickedDoc::estensioneDi(nomeFile);
}

QString FatturaImportService::mimeType(const QString &estensione)
{
    return PickedDoc::mimeTypeLeggibile(estensione, QStringLiteral("text/xml"));
}

QCoro::Task<std::optional<PickedDoc>> FatturaImportService::pick() const
{
    const QStringList estensioni = QStringList{QStringLiteral("xml")} + PickedDoc::estensioniLeggibili() +
                                   QStringList{QStringLiteral("p7m"), QStringLiteral("zip")};
    const std::optional<PickedFile> file =
        co_await Platform::fileDialogs().pickFile(QStringLiteral("Scegli la fattura"), estensioni);
    if (!file)
        co_return std::nullopt;
    co_return PickedDoc::daFile(file->name, file->bytes, QStringLiteral("text/xml"));
}

QCoro::Task<FatturaResult> FatturaImportService::analyze(PickedDoc doc) const
{
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    const QVariant r = co_await callFn(QStringLiteral("parseFattura"), dati);
    co_return FatturaResult::fromMap(valori::risultatoMappa(r, QStringLiteral("parseFattura")));
}

QCoro::Task<FattureLette> FatturaImportService::analyzeTutte(PickedDoc doc) const
{
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    QVariant r = co_await callFn(QStringLiteral("parseFattura"), dati);
    FattureLette out;
    // Read here, before r is moved into the worker below and left empty.
    if (r.typeId() == QMetaType::QVariantMap)
        for (const QVariant &v : r.toMap().value(QStringLiteral("nonLette")).toList())
            out.nonLette.append(v.toString());
    // The answer of a file of thousands of invoices takes long to turn into
    // results, and to free: both on a worker, not on the window's thread.
    auto promessa = std::make_shared<QPromise<QList<FatturaResult>>>();
    QFuture<QList<FatturaResult>> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, r = std::move(r)]() mutable {
        try {
            promessa->addResult(FatturaResult::tutteDaMappa(valori::risultatoMappa(r, QStringLiteral("parseFattura"))));
        } catch (...) {
            // An exception must not leave the pool task; stored in the promise, it is thrown again
            // at co_await futuro.
            promessa->setException(std::current_exception());
        }
        // Frees the answer on this thread, before finish() lets the waiting coroutine go on; the
        // lambda is mutable for this.
        r = QVariant();
        promessa->finish();
    });
    out.fatture = co_await futuro;
    co_return out;
}

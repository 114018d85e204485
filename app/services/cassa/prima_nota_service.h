#pragma once
// The cash journal of one year: the manual movements (users/{uid}/prima_nota)
// and the rows derived at every load from incoming payments, paid invoices
// and their partial payments, and paid F24 forms; the opening balances per
// account (users/{uid}/meta/prima_nota_saldi) and their proposal; the CSV
// export. It keeps nothing between calls. The derivation and the CSV are
// pure functions over the lists read.
#include "app_export.h"

#include "models/f24_pagamento.h"
#include "models/incasso.h"
#include "models/movimento_prima_nota.h"
#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// Everything a year's journal is made of, as read.
struct VT_APP_EXPORT FontiPrimaNota {
    QList<MovimentoPrimaNota> manuali;
    QList<Incasso> incassiAnno;  // the payments of the year: one row each
    QList<Incasso> incassiTutti; // payments of any year naming an invoice listed: the invoices they settle
    QList<ScadenzaFattura> emesse;
    QList<ScadenzaFattura> noteCredito;
    QList<ScadenzaFattura> passive;
    QList<F24Pagamento> f24;
};

class VT_APP_EXPORT PrimaNotaService {
public:
    // The collection of the movements: its name, under the user's document.
    static QString collezione() { return QStringLiteral("prima_nota"); }
    static PrimaNotaService &instance();

    // How long a load waits for each of its reads.
    static constexpr qint64 kAttesaLetturaMs = 20000;
    // The key the not-attributed balance is stored under: the store takes
    // no empty field name. Read back as the empty key.
    static inline const QString kChiaveNonAttribuito = QStringLiteral("_nonAttribuito");

    // The year's journal in date order. Waits for complete lists (each read
    // within kAttesaLetturaMs on the clock); any failed or late read fails
    // the whole load. Empty without a signed-in user.
    QCoro::Task<QList<MovimentoPrimaNota>> carica(int anno) const;
    // The year's saved opening balances; none without a user or when the
    // year holds no map.
    QCoro::Task<std::optional<SaldiConti>> saldiApertura(int anno) const;
    // Last year's saved opening plus last year's movements per account.
    QCoro::Task<SaldiConti> aperturaProposta(int anno) const;
    // Deep-merges the year's map into the balances document: accounts the
    // map omits keep their stored value, other years are untouched.
    QCoro::Task<void> salvaSaldiApertura(int anno, SaldiConti saldi) const;

    // Writes without a signed-in user fail with "unauthenticated".
    QCoro::Task<void> aggiungi(MovimentoPrimaNota movimento) const;
    // An update: "not-found" when the movement no longer exists.
    QCoro::Task<void> aggiorna(QString id, MovimentoPrimaNota movimento) const;
    QCoro::Task<void> elimina(QString id) const;

    static SaldiConti saldiPerConto(const QList<MovimentoPrimaNota> &movimenti);
    static QList<RigaPrimaNota> conSaldo(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale = 0);
    // The running balance after each movement, as conSaldo gives it, without
    // copying the movements.
    static QList<double> saldiProgressivi(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale = 0);
    static TotaliPrimaNota totali(const QList<MovimentoPrimaNota> &movimenti, double saldoIniziale);
    // The export text: header and one line per row, ";" separated, LF ended.
    static QString csv(const QList<RigaPrimaNota> &righe, const std::function<QString(const QString &)> &nomeConto);
    // "prima_nota_<anno>.csv"
    static QString nomeFileCsv(int anno);
    // The bytes of the file: the UTF-8 byte-order mark, then the text.
    static QByteArray byteCsv(const QString &testo);

    // ---- internals shared with the tests ----------------------------------
    // (year of the payment's date, trimmed invoice number) of every payment
    // that names an invoice.
    static QSet<std::pair<int, QString>> _fattureCoperte(const QList<Incasso> &incassi);
    // 1234.5 -> "1234,50", -0.5 -> "-0,50".
    static QString _numeroCsv(double valore);
    // A text cell: quoted, inner quotes doubled, a leading formula sign
    // defused with "'".
    static QString _testoCsv(const QString &testo);
    // The stored map of a year as balances, and back.
    static SaldiConti _saldiDaMappa(const QVariantMap &m);
    static QVariantMap _mappaDaSaldi(const SaldiConti &s);

    static CollectionReference _movimenti(const QString &uid);
    static DocumentReference _documentoSaldi(const QString &uid);

private:
    VT_TESTABLE(RegolePrimaNotaTest);
    // The year's journal from what was read, sorted by date.
    static QList<MovimentoPrimaNota> _componi(int anno, const FontiPrimaNota &fonti);
    PrimaNotaService() = default;
};

#pragma once
// The notices the desktop leaves in the user's list (users/{uid}/notifiche)
// on its own, as no server leaves them here: an issued invoice past its due
// date and a tax deadline close. Each is left once: its id says what it is
// about (the invoice and its due date, the deadline and its day), and a
// notice already there, read or not, is never written again.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

struct VT_APP_EXPORT Avviso {
    QString id; // the document's id
    QString titolo;
    QString corpo;
    QString tipo; // "fattura_scaduta" or "scadenza_fiscale"
    bool operator==(const Avviso &) const = default;
};

namespace avvisi {

// A tax deadline is told this many days before its day, and up to it.
inline constexpr int kGiorniPreavviso = 7;

// Invoices fallen due up to this many days ago are told: the checks run
// every day, and a store whose invoices were never marked paid would
// otherwise fill the list at its first check (the overdue card lists them
// all).
inline constexpr int kGiorniScaduteRecenti = 30;

// One notice per open invoice whose due date is before today (the local
// calendar) and not more than kGiorniScaduteRecenti days ago; invoices
// settled, without a known due date, or due today or later give none.
VT_APP_EXPORT QList<Avviso> fattureScadute(const QList<ScadenzaFattura> &aperte, const QDate &oggi);

// The notice of the next tax deadline, when its day is today or within
// kGiorniPreavviso days; none otherwise or without a title.
VT_APP_EXPORT std::optional<Avviso> scadenzaVicina(const std::optional<QDateTime> &data,
                                                   const std::optional<QString> &titolo, double importo,
                                                   const QDate &oggi);

// Writes, unread and stamped with the store's time, the notices whose id
// is not there yet; returns how many it wrote. Nobody signed in: none.
VT_APP_EXPORT QCoro::Task<int> lascia(QList<Avviso> avvisi);
// The same for the user uid, found earlier: nothing when another one (or
// nobody) is signed in now.
VT_APP_EXPORT QCoro::Task<int> lasciaA(QString uid, QList<Avviso> avvisi);

// The next deadline as the dashboard has just computed it.
VT_APP_EXPORT QCoro::Task<void> avvisaScadenza(std::optional<QDateTime> data, std::optional<QString> titolo,
                                               double importo);

// The whole check: the open invoices, and the next deadline the dashboard
// last published with the tax fund (users/{uid}.fondoTasse).
VT_APP_EXPORT QCoro::Task<void> controlla();

// Tests: forgets which notices this run has found stored, as a new start.
VT_APP_EXPORT void _dimentica();

} // namespace avvisi

// Runs the check at once and again just after each local midnight, as long
// as it lives (the shell of a signed-in user holds it).
class VT_APP_EXPORT AvvisiGiornalieri : public QObject {
    Q_OBJECT
public:
    explicit AvvisiGiornalieri(QObject *parent = nullptr);
    ~AvvisiGiornalieri() override;

private:
    void _controllaEProgramma();
    quint64 m_timer = 0;
};

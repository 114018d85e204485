#include "services/accesso/avvisi_service.h"

#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/dati_utente.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"
#include "platform/stream.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Notices written per transaction: a first check may find many invoices.
constexpr qsizetype kAvvisiPerTransazione = 100;

QString avvisiData(const QDate &d)
{
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// The ids known to be stored in this run: the dashboard publishes its next
// deadline at every change of its figures, and each would read it again.
QSet<QString> &avvisiGiaScritti()
{
    static QSet<QString> ids;
    return ids;
}

QCoro::Task<QVariant> avvisiScriviMancanti(Transaction tx, QString collezione, QList<Avviso> avvisi)
{
    const DocumentStore &store = Platform::store();
    // Every read before the first write, as a transaction must.
    QList<Avviso> mancanti;
    for (const Avviso &a : std::as_const(avvisi)) {
        const DocumentSnapshot d = co_await tx.get(store.doc(collezione + QLatin1Char('/') + a.id));
        if (!d.exists())
            mancanti << a;
    }
    for (const Avviso &a : std::as_const(mancanti))
        tx.set(store.doc(collezione + QLatin1Char('/') + a.id),
               {{QStringLiteral("titolo"), a.titolo},
                {QStringLiteral("corpo"), a.corpo},
                {QStringLiteral("tipo"), a.tipo},
                {QStringLiteral("letta"), false},
                {QStringLiteral("createdAt"), FieldValue::serverTimestamp()}});
    co_return int(mancanti.size());
}

} // namespace

namespace avvisi {

QList<Avviso> fattureScadute(const QList<ScadenzaFattura> &aperte, const QDate &oggi)
{
    QList<Avviso> out;
    for (const ScadenzaFattura &s : aperte) {
        // giorni() is far in the future without a known due date.
        const int giorni = s.giorni(oggi);
        if (s.isNotaCredito() || s.saldata() || giorni >= 0 || giorni < -kGiorniScaduteRecenti || s.id.isEmpty())
            continue;
        const QDate scadenza = ore_locali::giorno(s.scadenza);
        const QString numero = s.numero.value_or(QString()).trimmed();
        QString fattura = numero.isEmpty() ? QStringLiteral("La fattura del ") + avvisiData(ore_locali::giorno(s.data))
                                           : QStringLiteral("La fattura n. ") + numero;
        if (!s.controparte.trimmed().isEmpty())
            fattura += QStringLiteral(" a ") + s.controparte.trimmed();
        Avviso a;
        // Per due date: an instalment that falls due later is told again.
        a.id = QStringLiteral("fattura_scaduta_") + scadenza.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_') +
               s.id;
        a.titolo = QStringLiteral("Fattura scaduta");
        a.corpo = fattura + QStringLiteral(" è scaduta il ") + avvisiData(scadenza) +
                  QStringLiteral(": restano da incassare ") + euro2(s.residuo()) + QLatin1Char('.');
        a.tipo = QStringLiteral("fattura_scaduta");
        out << a;
    }
    return out;
}

std::optional<Avviso> scadenzaVicina(const std::optional<QDateTime> &data, const std::optional<QString> &titolo,
                                     double importo, const QDate &oggi)
{
    if (!data || !data->isValid() || !titolo || titolo->trimmed().isEmpty())
        return std::nullopt;
    const QDate giorno = ore_locali::giorno(*data);
    const qint64 mancano = oggi.daysTo(giorno);
    if (mancano < 0 || mancano > kGiorniPreavviso)
        return std::nullopt;
    const QString nome = titolo->trimmed();
    const QString quando = mancano == 0   ? QStringLiteral("oggi")
                           : mancano == 1 ? QStringLiteral("domani")
                                          : QStringLiteral("tra %1 giorni").arg(mancano);
    Avviso a;
    // The title may hold any character: its hash names it in the id.
    const QByteArray impronta = QCryptographicHash::hash(nome.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    a.id = QStringLiteral("scadenza_fiscale_") + giorno.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_') +
           QString::fromLatin1(impronta);
    a.titolo = QStringLiteral("Scadenza fiscale ") + quando;
    a.corpo = nome + QStringLiteral(" scade il ") + avvisiData(giorno);
    if (importo > 0.005)
        a.corpo += QStringLiteral(": da versare ") + euro2(importo);
    a.corpo += QLatin1Char('.');
    a.tipo = QStringLiteral("scadenza_fiscale");
    return a;
}

QCoro::Task<int> lascia(QList<Avviso> avvisi)
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return 0;
    const int scritti = co_await lasciaA(*uid, std::move(avvisi));
    co_return scritti;
}

QCoro::Task<int> lasciaA(QString uidAvvisi, QList<Avviso> avvisi)
{
    // Found for a user who has signed out meanwhile: nobody else's list.
    const auto uid = dati_utente::uid();
    if (!uid || *uid != uidAvvisi)
        co_return 0;
    QList<Avviso> daScrivere;
    for (const Avviso &a : std::as_const(avvisi))
        if (!avvisiGiaScritti().contains(*uid + QLatin1Char('/') + a.id))
            daScrivere << a;
    const QString collezione = QStringLiteral("users/") + *uid + QStringLiteral("/notifiche");
    int scritti = 0;
    for (qsizetype da = 0; da < daScrivere.size(); da += kAvvisiPerTransazione) {
        const QList<Avviso> parte = daScrivere.mid(da, kAvvisiPerTransazione);
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [collezione, parte](Transaction tx) {
            return avvisiScriviMancanti(tx, collezione, parte);
        };
        const QVariant n = co_await Platform::store().runTransaction(std::move(corpo));
        scritti += n.toInt();
        for (const Avviso &a : parte)
            avvisiGiaScritti().insert(*uid + QLatin1Char('/') + a.id);
    }
    co_return scritti;
}

QCoro::Task<void> avvisaScadenza(std::optional<QDateTime> data, std::optional<QString> titolo, double importo)
{
    const std::optional<Avviso> a = scadenzaVicina(data, titolo, importo, ScadenzaFattura::oggi());
    if (!a)
        co_return;
    QList<Avviso> uno;
    uno << *a;
    co_await lascia(std::move(uno));
}

QCoro::Task<void> controlla()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return;
    const QList<ScadenzaFattura> aperte = co_await firstOf(DashboardFonti::creditiAperti());
    const QDate oggi = ScadenzaFattura::oggi();
    QList<Avviso> tutti = fattureScadute(aperte, oggi);
    const DocumentSnapshot utente = co_await Platform::store().doc(QStringLiteral("users/") + *uid).get();
    const QVariantMap prossima =
        utente.get(QStringLiteral("fondoTasse")).toMap().value(QStringLiteral("prossimaScadenza")).toMap();
    const QVariant data = prossima.value(QStringLiteral("data"));
    const QVariant titolo = prossima.value(QStringLiteral("titolo"));
    std::optional<QDateTime> quando;
    if (data.typeId() == QMetaType::QDateTime)
        quando = data.toDateTime();
    std::optional<QString> nome;
    if (titolo.typeId() == QMetaType::QString)
        nome = titolo.toString();
    if (const auto a = scadenzaVicina(quando, nome, prossima.value(QStringLiteral("importo")).toDouble(), oggi))
        tutti << *a;
    const int scritti = co_await lasciaA(*uid, std::move(tutti));
    if (scritti > 0)
        qCInfo(lcAccesso()).noquote() << QStringLiteral("[notifiche] avvisi nuovi: %1").arg(scritti);
}

void _dimentica()
{
    avvisiGiaScritti().clear();
}

} // namespace avvisi

AvvisiGiornalieri::AvvisiGiornalieri(QObject *parent) : QObject(parent)
{
    _controllaEProgramma();
}

AvvisiGiornalieri::~AvvisiGiornalieri()
{
    if (m_timer)
        Clock::instance().cancel(std::exchange(m_timer, 0));
}

void AvvisiGiornalieri::_controllaEProgramma()
{
    m_timer = 0;
    spawn(avvisi::controlla(), lcAccesso(), QStringLiteral("[notifiche]"));
    // A minute past the next local midnight: a day turned overnight is
    // checked in the morning without a restart.
    const QDateTime adesso = Clock::instance().now().toLocalTime();
    const QDateTime domani(adesso.date().addDays(1), QTime(0, 1));
    const qint64 attesa = std::max<qint64>(adesso.msecsTo(domani), 60 * 1000);
    QPointer<AvvisiGiornalieri> self(this);
    m_timer = Clock::instance().schedule(attesa, [self] {
        if (self)
            self->_controllaEProgramma();
    });
}

#include "profilo_fiscale.h"

#include "models/valori.h"
#include "platform/clock.h"
#include "platform/store/document_store.h"

#include <QLocale>
#include <QRegularExpression>

using namespace valori;

namespace {

QVariant nulloSeAssente(const std::optional<QString> &s)
{
    return s ? QVariant(*s) : QVariant::fromValue(nullptr);
}

// Whole years from a birth date to today, one less before this year's birthday.
int anniCompiuti(const QDate &nascita)
{
    const QDate oggi = Clock::instance().today();
    int anni = oggi.year() - nascita.year();
    if (nascita.month() > oggi.month() || (nascita.month() == oggi.month() && nascita.day() > oggi.day()))
        --anni;
    return anni;
}

// The exempt income of a fund for an age (none: the lower, most prudent one).
double franchigiaPer(const CassaProfessionale &c, const std::optional<int> &eta)
{
    if (c.franchigiaGiovani == 0 && c.franchigiaAdulti == 0)
        return 0;
    if (!eta)
        return std::min(c.franchigiaGiovani, c.franchigiaAdulti);
    return *eta < c.etaSoglia ? c.franchigiaGiovani : c.franchigiaAdulti;
}

// Italian VAT numbers are typed with a country prefix or blanks ("IT 123 456
// 78901"); the e-invoice issuer block wants only the 11 digits.
QString pIvaItaliana(const QString &pIva)
{
    QString compatta = pIva;
    compatta.remove(QRegularExpression(QStringLiteral("\\s")));
    static const QRegularExpression re(QStringLiteral("^(?:IT)?([0-9]{11})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(compatta);
    return m.hasMatch() ? m.captured(1) : pIva.trimmed();
}

// 0.195 → "19,5%": two decimals at most, no trailing zeros, decimal comma.
QString _pctIt(double x)
{
    QString s = QString::number(x * 100, 'f', 2);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s + QLatin1Char('%');
}

// 5446.77 → "5.446,77": Italian grouping, three decimals at most, no trailing zeros.
QString _numIt(double x)
{
    const QLocale it(QLocale::Italian, QLocale::Italy);
    QString s = it.toString(x, 'f', 3);
    const QString virgola = it.decimalPoint();
    if (s.contains(virgola)) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(virgola))
            s.chop(virgola.size());
    }
    return s;
}

// The short name of a fund: its name cut before the first dash, comma or
// bracket that is not its first character.
std::optional<QString> _siglaCassa(const std::optional<QString> &nome)
{
    QString s = nome.value_or(QString()).trimmed();
    if (s.isEmpty())
        return std::nullopt;
    for (const QString &sep :
         {QStringLiteral("—"), QStringLiteral("–"), QStringLiteral(" - "), QStringLiteral(","), QStringLiteral("(")}) {
        const qsizetype i = s.indexOf(sep);
        if (i > 0)
            s = s.left(i);
    }
    s = s.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

const QList<VoceCassa> &vociInps()
{
    static const QList<VoceCassa> voci{
        {QStringLiteral("separata"), QStringLiteral("INPS Gestione Separata"), CassaInps::gestioneSeparata, {}},
        {QStringLiteral("artigiani"), QStringLiteral("INPS Artigiani"), CassaInps::artigiani, {}},
        {QStringLiteral("commercianti"), QStringLiteral("INPS Commercianti"), CassaInps::commercianti, {}},
    };
    return voci;
}

} // namespace

// ------------------------------------------------------------- enumerations

QString TipoSoggettoX::key(TipoSoggetto t)
{
    switch (t) {
    case TipoSoggetto::forfettario:
        return QStringLiteral("forfettario");
    case TipoSoggetto::ordinario:
        return QStringLiteral("ordinario");
    case TipoSoggetto::societa:
        return QStringLiteral("societa");
    }
    return {};
}

std::optional<TipoSoggetto> TipoSoggettoX::fromKey(const QVariant &key)
{
    if (!testo(key))
        return std::nullopt;
    for (TipoSoggetto t : {TipoSoggetto::forfettario, TipoSoggetto::ordinario, TipoSoggetto::societa})
        if (key.toString() == TipoSoggettoX::key(t))
            return t;
    return std::nullopt;
}

QString CassaInpsX::key(CassaInps c)
{
    switch (c) {
    case CassaInps::gestioneSeparata:
        return QStringLiteral("separata");
    case CassaInps::artigiani:
        return QStringLiteral("artigiani");
    case CassaInps::commercianti:
        return QStringLiteral("commercianti");
    case CassaInps::cassaProfessionale:
        return QStringLiteral("professionale");
    }
    return {};
}

QString CassaInpsX::name(CassaInps c)
{
    switch (c) {
    case CassaInps::gestioneSeparata:
        return QStringLiteral("gestioneSeparata");
    case CassaInps::artigiani:
        return QStringLiteral("artigiani");
    case CassaInps::commercianti:
        return QStringLiteral("commercianti");
    case CassaInps::cassaProfessionale:
        return QStringLiteral("cassaProfessionale");
    }
    return {};
}

std::optional<CassaInps> CassaInpsX::fromKey(const QVariant &key)
{
    if (!testo(key))
        return std::nullopt;
    for (CassaInps c :
         {CassaInps::gestioneSeparata, CassaInps::artigiani, CassaInps::commercianti, CassaInps::cassaProfessionale})
        if (key.toString() == CassaInpsX::key(c))
            return c;
    return std::nullopt;
}

// ------------------------------------------------------------ ProfiloFiscale

std::optional<ProfiloFiscale> ProfiloFiscale::fromUserDoc(const DocumentSnapshot &snap)
{
    return fromUserDoc(snap.data());
}

std::optional<ProfiloFiscale> ProfiloFiscale::fromUserDoc(const QVariantMap &data)
{
    const QVariant profilo = data.value(QStringLiteral("profilo"));
    if (!mappa(profilo))
        return std::nullopt;
    return fromMap(profilo.toMap());
}

ProfiloFiscale ProfiloFiscale::fromMap(const QVariantMap &m)
{
    ProfiloFiscale p;
    p.tipoSoggetto =
        TipoSoggettoX::fromKey(m.value(QStringLiteral("tipoSoggetto"))).value_or(TipoSoggetto::forfettario);
    p.coeffKey = testoOpt(m, QStringLiteral("coeffKey")).value_or(QStringLiteral("professionisti"));
    p.coefficiente = doubleOpt(m, QStringLiteral("coefficiente")).value_or(0.78);
    p.startup = boolOpt(m, QStringLiteral("startup")).value_or(false);
    p.cassa = CassaInpsX::fromKey(m.value(QStringLiteral("cassa"))).value_or(CassaInps::gestioneSeparata);
    if (auto id = testoOpt(m, QStringLiteral("cassaProfessionaleId")); !vuoto(id))
        p.cassaProfessionaleId = id->trimmed().toLower();
    p.dataNascita = _leggiData(m.value(QStringLiteral("dataNascita")));
    if (auto id = testoOpt(m, QStringLiteral("aliquotaCassaId")); !vuoto(id))
        p.aliquotaCassaId = id->trimmed();
    p.altriRedditi = doubleOpt(m, QStringLiteral("altriRedditi")).value_or(0);
    p.altraTutela = boolOpt(m, QStringLiteral("altraTutela")).value_or(false);
    p.riduzione35 = boolOpt(m, QStringLiteral("riduzione35")).value_or(false);
    p.formaSocietaria = testoOpt(m, QStringLiteral("formaSocietaria"));
    p.ragioneSociale = testoOpt(m, QStringLiteral("ragioneSociale"));
    p.periodicitaIva = PeriodicitaIvaX::fromKey(testoOpt(m, QStringLiteral("periodicitaIva")));
    p.ivaTrimestralePerOpzione = boolOpt(m, QStringLiteral("ivaTrimestralePerOpzione")).value_or(false);
    p.pIva = testoOpt(m, QStringLiteral("pIva"));
    p.codiceAteco = testoOpt(m, QStringLiteral("codiceAteco"));
    p.codiceFiscale = testoOpt(m, QStringLiteral("codiceFiscale"));
    p.indirizzo = testoOpt(m, QStringLiteral("indirizzo"));
    p.cap = testoOpt(m, QStringLiteral("cap"));
    p.comune = testoOpt(m, QStringLiteral("comune"));
    p.provincia = testoOpt(m, QStringLiteral("provincia"));
    p.codiceDestinatario = testoOpt(m, QStringLiteral("codiceDestinatario"));
    p.pec = testoOpt(m, QStringLiteral("pec"));
    if (auto lista = listaOpt(m, QStringLiteral("oggettoSociale"))) {
        for (const QVariant &item : *lista) {
            const QString t = comeTesto(item);
            if (!t.isEmpty())
                p.oggettoSociale << t;
        }
    }
    return p;
}

QVariantMap ProfiloFiscale::toMap() const
{
    QVariantMap m;
    m.insert(QStringLiteral("tipoSoggetto"), TipoSoggettoX::key(tipoSoggetto));
    m.insert(QStringLiteral("coeffKey"), coeffKey);
    m.insert(QStringLiteral("coefficiente"), coefficiente);
    m.insert(QStringLiteral("startup"), startup);
    m.insert(QStringLiteral("cassa"), CassaInpsX::key(cassa));
    m.insert(QStringLiteral("cassaProfessionaleId"), nulloSeAssente(cassaProfessionaleId));
    m.insert(QStringLiteral("dataNascita"), dataNascita
                                                ? QVariant(QStringLiteral("%1-%2-%3")
                                                               .arg(dataNascita->year(), 4, 10, QLatin1Char('0'))
                                                               .arg(dataNascita->month(), 2, 10, QLatin1Char('0'))
                                                               .arg(dataNascita->day(), 2, 10, QLatin1Char('0')))
                                                : QVariant::fromValue(nullptr));
    m.insert(QStringLiteral("aliquotaCassaId"), nulloSeAssente(aliquotaCassaId));
    m.insert(QStringLiteral("altriRedditi"), altriRedditi);
    m.insert(QStringLiteral("altraTutela"), altraTutela);
    m.insert(QStringLiteral("riduzione35"), riduzione35);
    m.insert(QStringLiteral("formaSocietaria"), nulloSeAssente(formaSocietaria));
    m.insert(QStringLiteral("ragioneSociale"), nulloSeAssente(ragioneSociale));
    m.insert(QStringLiteral("periodicitaIva"),
             periodicitaIva ? QVariant(PeriodicitaIvaX::key(*periodicitaIva)) : QVariant::fromValue(nullptr));
    m.insert(QStringLiteral("ivaTrimestralePerOpzione"), ivaTrimestralePerOpzione);
    m.insert(QStringLiteral("pIva"), nulloSeAssente(pIva));
    m.insert(QStringLiteral("codiceAteco"), nulloSeAssente(codiceAteco));
    m.insert(QStringLiteral("codiceFiscale"), nulloSeAssente(codiceFiscale));
    m.insert(QStringLiteral("indirizzo"), nulloSeAssente(indirizzo));
    m.insert(QStringLiteral("cap"), nulloSeAssente(cap));
    m.insert(QStringLiteral("comune"), nulloSeAssente(comune));
    m.insert(QStringLiteral("provincia"), nulloSeAssente(provincia));
    m.insert(QStringLiteral("codiceDestinatario"), nulloSeAssente(codiceDestinatario));
    m.insert(QStringLiteral("pec"), nulloSeAssente(pec));
    QVariantList oggetto;
    for (const QString &s : oggettoSociale)
        oggetto << s;
    m.insert(QStringLiteral("oggettoSociale"), oggetto);
    return QVariantMap{{QStringLiteral("profilo"), m}};
}

std::optional<QDate> ProfiloFiscale::_leggiData(const QVariant &v)
{
    if (nullo(v))
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate().isValid() ? std::optional<QDate>(v.toDate()) : std::nullopt;
    case QMetaType::QDateTime: {
        // A stored timestamp: the day it falls on here.
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid())
            return std::nullopt;
        return dt.toLocalTime().date();
    }
    case QMetaType::QString: {
        // An ISO-8601 date or date-time: the date as written, whatever time
        // or offset follows it.
        static const QRegularExpression iso(QStringLiteral(
            "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
            "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,]\\d+)?)?)?( ?[zZ]| ?[-+]\\d\\d(?::?\\d\\d)?)?)?$"));
        const auto m = iso.match(v.toString().trimmed());
        if (!m.hasMatch())
            return std::nullopt;
        const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<int> ProfiloFiscale::eta() const
{
    if (!dataNascita)
        return std::nullopt;
    const int anni = anniCompiuti(*dataNascita);
    if (anni < 0)
        return std::nullopt;
    return anni;
}

ProfiloCalcolo ProfiloFiscale::toCalcolo() const
{
    ProfiloCalcolo c;
    c.coefficiente = coefficiente;
    c.startup = startup;
    c.cassaInps = cassa;
    c.altraTutela = altraTutela;
    c.riduzione35 = riduzione35;
    c.cassaProfessionaleId = cassaProfessionaleId;
    c.eta = eta();
    c.aliquotaCassaId = aliquotaCassaId;
    c.altriRedditi = altriRedditi;
    return c;
}

QStringList ProfiloFiscale::datiEmittenteMancanti() const
{
    QStringList mancanti;
    if (vuoto(ragioneSociale))
        mancanti << QStringLiteral("ragione sociale o nome");
    if (vuoto(pIva) && vuoto(codiceFiscale))
        mancanti << QStringLiteral("partita IVA o codice fiscale");
    if (vuoto(indirizzo))
        mancanti << QStringLiteral("indirizzo");
    if (vuoto(cap))
        mancanti << QStringLiteral("CAP");
    if (vuoto(comune))
        mancanti << QStringLiteral("comune");
    if (vuoto(provincia))
        mancanti << QStringLiteral("provincia");
    return mancanti;
}

std::optional<QVariantMap> ProfiloFiscale::toCedente() const
{
    if (!datiEmittenteMancanti().isEmpty())
        return std::nullopt;
    QVariantMap c;
    if (!vuoto(pIva))
        c.insert(QStringLiteral("piva"), pIvaItaliana(*pIva));
    if (!vuoto(codiceFiscale))
        c.insert(QStringLiteral("codiceFiscale"), codiceFiscale->trimmed());
    c.insert(QStringLiteral("denominazione"), ragioneSociale->trimmed());
    c.insert(QStringLiteral("regimeFiscale"),
             tipoSoggetto == TipoSoggetto::forfettario ? QStringLiteral("RF19") : QStringLiteral("RF01"));
    c.insert(QStringLiteral("indirizzo"), indirizzo->trimmed());
    c.insert(QStringLiteral("cap"), cap->trimmed());
    c.insert(QStringLiteral("comune"), comune->trimmed());
    c.insert(QStringLiteral("provincia"), provincia->trimmed().toUpper());
    c.insert(QStringLiteral("nazione"), QStringLiteral("IT"));
    return c;
}

// ----------------------------------------------------- fund and rate choices

QList<VoceCassa> vociCassa(const RatesConfig &rates)
{
    QList<VoceCassa> voci = vociInps();
    for (const auto &[id, cassa] : rates.casseProfessionali)
        voci << VoceCassa{QStringLiteral("prof:") + id, cassa.nome, CassaInps::cassaProfessionale, id};
    return voci;
}

VoceCassa voceCassaCorrente(const RatesConfig &rates, CassaInps cassa, const std::optional<QString> &cassaId)
{
    QString chiave;
    if (cassa == CassaInps::cassaProfessionale)
        chiave = QStringLiteral("prof:") + cassaId.value_or(QString()).trimmed().toLower();
    else
        chiave = CassaInpsX::key(cassa);
    const QList<VoceCassa> voci = vociCassa(rates);
    for (const VoceCassa &v : voci)
        if (v.chiave == chiave)
            return v;
    return voci.first();
}

QList<AliquotaCassa> vociAliquota(const std::optional<CassaProfessionale> &cassa)
{
    if (!cassa || cassa->aliquote.size() < 2)
        return {};
    return cassa->aliquote;
}

std::optional<QString> aliquotaCorrente(const std::optional<CassaProfessionale> &cassa,
                                        const std::optional<QString> &idSalvato, bool altraTutela)
{
    if (!cassa || cassa->aliquote.size() < 2)
        return std::nullopt;
    if (cassa->aliquotaPerId(idSalvato))
        return idSalvato->trimmed();
    if (altraTutela) {
        for (const AliquotaCassa &a : cassa->aliquote)
            if (a.daRichiedere)
                return a.id;
    }
    return cassa->aliquotaPredefinitaId();
}

QString notaCassaProfessionale(const CassaProfessionale &c)
{
    QString s = c.nome + QStringLiteral(": ") + _pctIt(c.aliquotaPiena) + QStringLiteral(" sul reddito");
    if (c.massimale > 0)
        s += QStringLiteral(" fino a ") + _numIt(c.massimale) + QStringLiteral(" €, ") +
             _pctIt(c.aliquotaOltreMassimale) + QStringLiteral(" sull'eccedenza");
    if (c.aliquote.isEmpty())
        s += QStringLiteral(". L'aliquota ridotta (") + _pctIt(c.aliquotaRidotta) +
             QStringLiteral(") si attiva con l'interruttore \"Pensionato o altra copertura\" qui sotto.");
    else
        s += QStringLiteral(". Sotto scegli l'aliquota che ti spetta.");
    if (c.minimo > 0)
        s += QStringLiteral(" Contributo minimo ") + _numIt(c.minimo) + QStringLiteral(" €.");
    s += QStringLiteral(" Nel forfettario la base è il reddito del coefficiente, lo stesso che dichiari alla cassa "
                        "(rigo LM34): resta una stima, il conto definitivo lo fa la cassa.");
    return s;
}

QString notaFranchigiaCassa(const CassaProfessionale &c, const std::optional<QDate> &dataNascita)
{
    // Unlike ProfiloFiscale::eta, a birth date ahead of today still gives an age here.
    const std::optional<int> eta = dataNascita ? std::optional<int>(anniCompiuti(*dataNascita)) : std::nullopt;
    const double franchigia = franchigiaPer(c, eta);
    const QString soglia = QString::number(c.etaSoglia);
    if (!eta)
        return QStringLiteral("Serve per la franchigia già coperta dal contributo fisso di iscrizione: ") +
               _numIt(c.franchigiaGiovani) + QStringLiteral(" € sotto i ") + soglia + QStringLiteral(" anni, ") +
               _numIt(c.franchigiaAdulti) + QStringLiteral(" € sopra. Senza data uso la più bassa (") +
               _numIt(franchigia) + QStringLiteral(" €), che è la stima più prudente.");
    const QString fascia = *eta < c.etaSoglia ? QStringLiteral("sotto i ") + soglia + QStringLiteral(" anni")
                                              : QStringLiteral("dai ") + soglia + QStringLiteral(" anni in su");
    return QStringLiteral("Hai ") + QString::number(*eta) + QStringLiteral(" anni, quindi ") + fascia +
           QStringLiteral(": i primi ") + _numIt(franchigia) +
           QStringLiteral(" € di reddito non producono contributo, perché già coperti dal contributo fisso di "
                          "iscrizione. Sotto quella soglia non versi nulla.");
}

QString etichettaContributi(const RatesConfig &rates, CassaInps cassa, const std::optional<QString> &cassaId,
                            int maxCaratteri)
{
    if (cassa != CassaInps::cassaProfessionale)
        return QStringLiteral("Contributi INPS");
    const auto fondo = rates.cassaProfessionale(cassaId);
    const auto sigla = _siglaCassa(fondo ? std::optional<QString>(fondo->nome) : std::nullopt);
    if (sigla) {
        const QString etichetta = QStringLiteral("Contributi ") + *sigla;
        if (etichetta.size() <= maxCaratteri)
            return etichetta;
    }
    return maxCaratteri < 24 ? QStringLiteral("Contributi") : QStringLiteral("Contributi previdenziali");
}

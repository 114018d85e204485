/*
 * Company lookup calls that run no query at present. Looking up by perPiva or cerca ends in a
 * CompanyException carrying one shared Italian message, and so does _call, while datiAttivita and
 * _campo complete with no value. Callers therefore have to handle both an exception and an empty
 * result.
 */
#include "services/company_service.h"

namespace {
const QString kNonDisponibile = QStringLiteral("Ricerca imprese non ancora disponibile.");
}

CompanyException::CompanyException(QString messaggio) : m_messaggio(std::move(messaggio))
{
    // Built from the member because the parameter was moved from in the initialiser list and no
    // longer holds the text.
    m_what = m_messaggio.toStdString();
}

CompanyResult CompanyResult::fromMap(const QVariantMap &m)
{
    CompanyResult r;
    r.raw = m;
    return r;
}

QString CompanyResult::sottotitolo() const
{
    return {};
}

ClienteAnagrafica CompanyResult::toClienteAnagrafica() const
{
    ClienteAnagrafica c;
    c.fonte = QStringLiteral("company");
    return c;
}

CompanyService &CompanyService::instance()
{
    static CompanyService s;
    return s;
}

QString CompanyService::_messaggio(const QString &)
{
    return QStringLiteral("Ricerca non riuscita. Riprova fra poco.");
}

std::optional<QVariantMap> CompanyService::_sbuccia(const QVariant &)
{
    return std::nullopt;
}

QCoro::Task<QVariantMap> CompanyService::_call(QVariantMap) const
{
    // The co_return after the throw makes this function a coroutine, so the exception is stored in
    // the task and reaches the caller at co_await, not at the call.
    throw CompanyException(kNonDisponibile);
    co_return {};
}

QCoro::Task<std::optional<QString>> CompanyService::_campo(QString, QString, QStringList, bool) const
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<CompanyResult>> CompanyService::perPiva(QString) const
{
    throw CompanyException(kNonDisponibile);
    co_return std::nullopt;
}

QCoro::Task<QList<CompanyResult>> CompanyService::cerca(QString) const
{
    throw CompanyException(kNonDisponibile);
    co_return {};
}

QCoro::Task<std::optional<QVariantMap>> CompanyService::datiAttivita(QString) const
{
    co_return std::nullopt;
}

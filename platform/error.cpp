#include "error.h"

PlatformException::PlatformException(QString plugin, QString code, QString message)
    : m_plugin(std::move(plugin)), m_code(std::move(code)), m_message(std::move(message))
{
    m_what = toString().toStdString();
}

QString PlatformException::toString() const
{
    QString s = QStringLiteral("[%1/%2]").arg(m_plugin, m_code);
    if (!m_message.isEmpty())
        s += QLatin1Char(' ') + m_message;
    return s;
}

TimeoutException::TimeoutException(qint64 ms, QString what)
{
    QString s = QStringLiteral("TimeoutException after %1 ms").arg(ms);
    if (!what.isEmpty())
        s += QStringLiteral(": ") + what;
    m_what = s.toStdString();
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("errore sconosciuto");
    }
}

/*
 * Builds the texts of the platform's exceptions and rewrites raw error texts into sentences for
 * the user. Every userErrorText overload ends in the one taking a QString, which replaces
 * time-outs, internal codes and "[plugin/code]" marks in turn. Its expressions match the formats
 * written by toString() and the TimeoutException constructor, so a change of format has to be made
 * on both sides.
 */
#include "error.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>

PlatformException::PlatformException(QString plugin, QString code, QString message)
    : m_plugin(std::move(plugin)), m_code(std::move(code)), m_message(std::move(message))
{
    // Built once and kept, because what() hands out a pointer that must stay valid as long as the
    // exception does. toString() reads the members, which the initializer list has already set.
    m_what = toString().toStdString();
}

QString PlatformException::toString() const
{
    // Plugin "share" and code "write-failed" without a message give "[share/write-failed]", with
    // no trailing space.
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
    // Rethrowing a null exception_ptr is undefined behaviour, so it becomes an empty text.
    if (!e)
        return {};
    try {
        // Rethrowing is the way to reach the object behind the pointer; a thrown value outside
        // std::exception gets the fixed text.
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("errore sconosciuto");
    }
}

namespace {

QString fraseDelCodice(const QString &codice)
{
    static const QHash<QString, QString> frasi{
        {QStringLiteral("unavailable"),
         QStringLiteral("Il servizio non è disponibile in questo momento. Riprova più tardi.")},
        {QStringLiteral("deadline-exceeded"), QStringLiteral("Il servizio non ha risposto in tempo. Riprova.")},
        {QStringLiteral("permission-denied"), QStringLiteral("Operazione non consentita per questo account.")},
        {QStringLiteral("unauthenticated"), QStringLiteral("Sessione scaduta: accedi di nuovo.")},
        {QStringLiteral("not-found"), QStringLiteral("Elemento non trovato.")},
        {QStringLiteral("already-exists"), QStringLiteral("L'elemento esiste già.")},
        {QStringLiteral("invalid-argument"), QStringLiteral("Dati non validi.")},
        {QStringLiteral("failed-precondition"), QStringLiteral("Operazione non possibile in questo momento.")},
        {QStringLiteral("resource-exhausted"), QStringLiteral("Limite raggiunto. Riprova più tardi.")},
        {QStringLiteral("aborted"), QStringLiteral("Operazione interrotta da una modifica contemporanea. Riprova.")},
        {QStringLiteral("cancelled"), QStringLiteral("Operazione annullata.")},
        {QStringLiteral("network-request-failed"),
         QStringLiteral("Connessione non riuscita. Controlla la rete e riprova.")},
        {QStringLiteral("internal"), QStringLiteral("Il servizio ha avuto un problema interno. Riprova più tardi.")},
    };
    // A code missing from the table, such as "read-failed", gets this general sentence.
    return frasi.value(codice, QStringLiteral("Errore imprevisto. Riprova tra un momento."));
}

} // namespace

QString userErrorText(const QString &errorText)
{
    // "[plugin/code]" marks; a mark with nothing after it becomes the code's sentence.
    static const QRegularExpression marca(QStringLiteral("\\[[a-z0-9_.]+/([A-Za-z0-9_-]+)\\]\\s*"));
    // The optional tail runs to the end of the line, so "TimeoutException after 3000 ms: lettura"
    // is replaced whole, detail included.
    static const QRegularExpression attesa(QStringLiteral("TimeoutException after \\d+ ms(: [^\\n]*)?"));
    // A service's own words after these marks are a sentence already.
    static const QRegularExpression timeoutConTesto(QStringLiteral("TimeoutException: (\\S)"));
    // A bare internal code, with or without a technical note, says nothing to a user.
    static const QRegularExpression interno(QStringLiteral("\\bINTERNAL\\b(\\s*(\\([^)\\n]*\\)|:[^\\n]*))?"));
    QString out = errorText;
    // The "Exception: " a plain error's text form starts with is no word for a user.
    if (out.startsWith(QLatin1String("Exception: ")))
        out.remove(0, 11);
    out.replace(attesa, QStringLiteral("Il servizio non ha risposto in tempo. Riprova."));
    // Drops the label and capitalises what follows: "TimeoutException: servizio occupato" becomes
    // "Servizio occupato". The search resumes where the replacement began, which also catches a
    // doubled label, and it ends because each pass shortens the text.
    for (auto m = timeoutConTesto.match(out); m.hasMatch(); m = timeoutConTesto.match(out, m.capturedStart()))
        out.replace(m.capturedStart(), m.capturedLength(), m.captured(1).toUpper());
    out.replace(interno, fraseDelCodice(QStringLiteral("internal")));
    // Each replacement changes the length, so the next search starts from the same position in the
    // new text. In "[share/aborted] [store/not-found]" the first mark has text after it and
    // vanishes, while the second becomes "Elemento non trovato.".
    for (auto m = marca.match(out); m.hasMatch(); m = marca.match(out, m.capturedStart())) {
        const QString resto = out.mid(m.capturedEnd()).trimmed();
        // A closing parenthesis right after the mark also means no message: "Errore
        // ([store/not-found])" becomes "Errore (Elemento non trovato.)".
        const bool senzaMessaggio = resto.isEmpty() || resto.startsWith(QLatin1Char(')'));
        out.replace(m.capturedStart(), m.capturedLength(), senzaMessaggio ? fraseDelCodice(m.captured(1)) : QString());
    }
    out = out.trimmed();
    // A text that needed no rewriting is not logged; both sides are trimmed so that outer spaces
    // do not count as a change.
    if (out != errorText.trimmed())
        qCInfo(lcErrori).noquote() << errorText;
    return out;
}

QString userErrorText(const std::exception &e)
{
    return userErrorText(errorText(e));
}

QString userErrorText(std::exception_ptr e)
{
    return userErrorText(errorText(e));
}

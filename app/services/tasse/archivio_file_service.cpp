#include "services/tasse/archivio_file_service.h"

#include "services/dati_utente.h"

#include "clock.h"
#include "error.h"
#include "objects/object_storage.h"
#include "platform/platform.h"

#include <QDebug>
#include <QStringList>

namespace {

const QStringList kArchivioEstensioni = {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                         QStringLiteral("png"), QStringLiteral("webp")};

bool segmentoArchivioValido(const QString &s)
{
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QLatin1Char('\\')))
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

ArchivioFileService &ArchivioFileService::instance()
{
    static ArchivioFileService s;
    return s;
}

std::optional<QString> ArchivioFileService::percorsoF24(const QString &uid, qint64 ms, const QString &estensione)
{
    QString ext = estensione.trimmed().toLower();
    if (ext.isEmpty())
        ext = QStringLiteral("pdf");
    if (!kArchivioEstensioni.contains(ext) || !segmentoArchivioValido(uid) || uid.contains(QLatin1Char('/')))
        return std::nullopt;
    return QStringLiteral("users/%1/f24/f24_%2.%3").arg(uid).arg(ms).arg(ext);
}

bool ArchivioFileService::percorsoDelChiamante(const QString &percorso, const QString &uid)
{
    if (uid.isEmpty() || percorso.size() > 1024)
        return false;
    const QStringList segmenti = percorso.split(QLatin1Char('/'));
    if (segmenti.size() < 4 || segmenti.at(0) != QLatin1String("users") || segmenti.at(1) != uid ||
        segmenti.at(2) != QLatin1String("f24"))
        return false;
    for (const QString &s : segmenti)
        if (!segmentoArchivioValido(s))
            return false;
    return true;
}

QCoro::Task<std::optional<QString>> ArchivioFileService::caricaF24(QByteArray bytes, QString estensione,
                                                                   QString mimeType) const
{
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const std::optional<QString> percorso =
        percorsoF24(*uid, Clock::instance().now().toMSecsSinceEpoch(), estensione);
    if (!percorso) {
        qDebug().noquote() << "ArchivioFile: caricamento non riuscito: estensione non ammessa" << estensione;
        co_return std::nullopt;
    }
    try {
        co_await withTimeout(Platform::objects().upload(*percorso, bytes, mimeType), kAttesaCaricamento,
                             QStringLiteral("caricamento F24"));
    } catch (const std::exception &e) {
        qDebug().noquote() << "ArchivioFile: caricamento non riuscito" << errorText(e);
        co_return std::nullopt;
    }
    co_return percorso;
}

QCoro::Task<FileScaricato> ArchivioFileService::scaricaF24(QString percorso) const
{
    FileScaricato out;
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid) {
        out.errore = testoSessione();
        co_return out;
    }
    if (!percorsoDelChiamante(percorso, *uid)) {
        out.errore = testoNegato();
        co_return out;
    }
    try {
        QByteArray bytes = co_await withTimeout(Platform::objects().download(percorso), kAttesaScaricamento,
                                                QStringLiteral("scaricamento F24"));
        out.bytes = std::move(bytes);
    } catch (const PlatformException &e) {
        if (e.code() == QLatin1String("object-not-found"))
            out.errore = testoNonInArchivio();
        else if (e.code() == QLatin1String("permission-denied"))
            out.errore = testoNegato();
        else if (e.code() == QLatin1String("unauthenticated"))
            out.errore = testoSessione();
        else
            out.errore = QStringLiteral("Non riesco a scaricare il documento: ") + userErrorText(e);
    } catch (const std::exception &e) {
        out.errore = QStringLiteral("Non riesco a scaricare il documento: ") + userErrorText(e);
    }
    co_return out;
}

QCoro::Task<void> ArchivioFileService::elimina(QString percorso) const
{
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid || !percorsoDelChiamante(percorso, *uid))
        co_return;
    try {
        co_await withTimeout(Platform::objects().remove(percorso), kAttesaEliminazione,
                             QStringLiteral("eliminazione F24"));
    } catch (const std::exception &e) {
        // The form is already gone; a file left behind harms nobody.
        qDebug().noquote() << "ArchivioFile: eliminazione non riuscita" << errorText(e);
    }
}

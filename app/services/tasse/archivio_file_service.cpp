/*
 * Keeps the uploaded F24 files and the forms that name them in step, although they live in two
 * separate stores. caricaF24 notes the path in the user's waiting document and then uploads; once
 * the form is saved, confermaF24 takes the note away, and pulisciOrfani settles the notes left
 * over. m_inCorso, held in memory, shields this program's own uploads from that sweep until they
 * are confirmed. Downloads and deletions go through percorsoDelChiamante before the storage is
 * contacted.
 */
#include "services/tasse/archivio_file_service.h"

#include "services/dati_utente.h"

#include "clock.h"
#include "error.h"
#include "objects/object_storage.h"
#include "platform/device/picked_doc.h"
#include "platform/platform.h"
#include "store/document_store.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Array field of the waiting document, written by caricaF24 and confermaF24 and read by the sweep.
// Under another name, notes already stored would no longer be found.
const QString kChiaveInAttesa = QStringLiteral("percorsi");

const QStringList kArchivioEstensioni = PickedDoc::estensioniLeggibili();

// A "/" is not refused here: percorsoF24 tests the uid for it separately, and percorsoDelChiamante
// has already split on it.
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

// Example: uid "u1", ms 1700000000000, extension " PDF " and suffix "abc" give
// users/u1/f24/f24_1700000000000_abc.pdf.
std::optional<QString> ArchivioFileService::percorsoF24(const QString &uid, qint64 ms, const QString &estensione,
                                                        const QString &unico)
{
    QString ext = estensione.trimmed().toLower();
    if (ext.isEmpty())
        ext = QStringLiteral("pdf");
    // A "/" inside the uid would add a segment and move the file out of the folder
    // percorsoDelChiamante expects.
    if (!kArchivioEstensioni.contains(ext) || !segmentoArchivioValido(uid) || uid.contains(QLatin1Char('/')))
        return std::nullopt;
    // Has to stay within the suffix pulisciOrfani's pattern accepts; a wider one would produce
    // names the sweep does not recognise, and it would drop their notes without deleting the
    // files.
    static const QRegularExpression suffisso(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    if (!unico.isEmpty() && !suffisso.match(unico).hasMatch())
        return std::nullopt;
    const QString nome = unico.isEmpty() ? QString::number(ms) : QString::number(ms) + QLatin1Char('_') + unico;
    return QStringLiteral("users/%1/f24/f24_%2.%3").arg(uid, nome, ext);
}

// With uid "u1", "users/u1/f24/a.pdf" passes, and so does a deeper path. "users/u1/f24/" has four
// segments too, but the last is empty and fails the segment check.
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
    // The time names the upload for the sweep; the random part makes it unique.
    const QString unico = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 36)
                              .rightJustified(10, QLatin1Char('0'));
    // The 48 random bits need at most 10 digits in base 36, so the padded suffix has 10 characters
    // every time, well inside the limit of 32.
    const std::optional<QString> percorso =
        percorsoF24(*uid, Clock::instance().now().toMSecsSinceEpoch(), estensione, unico);
    if (!percorso) {
        qCWarning(lcTasse).noquote() << "ArchivioFile: caricamento non riuscito: estensione non ammessa" << estensione;
        co_return std::nullopt;
    }
    const DocumentReference inAttesa = Platform::store().doc(_percorsoInAttesa(*uid));
    // arrayUnion with a merge adds this path to the list, so the notes of other uploads stay in
    // place.
    const QVariantMap nota{{kChiaveInAttesa, FieldValue::arrayUnion({*percorso})}};
    const SetOptions unisci = SetOptions::mergeAll();
    // Entered before the first suspension below: a sweep that runs while this coroutine waits
    // already finds the path here.
    m_inCorso.insert(*percorso);
    try {
        // Noted first: a program stopped after the upload leaves a trace.
        co_await inAttesa.set(nota, unisci);
        co_await withTimeout(Platform::objects().upload(*percorso, bytes, mimeType), kAttesaCaricamento,
                             QStringLiteral("caricamento F24"));
    } catch (const std::exception &e) {
        qCWarning(lcTasse).noquote() << "ArchivioFile: caricamento non riuscito" << errorText(e);
        // The stored note stays: an upload that timed out may still have reached the storage, and
        // the sweep can find it only through that note.
        m_inCorso.remove(*percorso);
        co_return std::nullopt;
    }
    // On success the path stays in m_inCorso. Until confermaF24 is called, the sweep skips it for
    // as long as this program runs.
    co_return percorso;
}

QString ArchivioFileService::_percorsoInAttesa(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/meta/f24_in_attesa");
}

// Call it only once the form is stored. It lifts the protection of m_inCorso first, even with
// nobody signed in, and from then on a sweep judges the file by its age and by the forms alone.
QCoro::Task<void> ArchivioFileService::confermaF24(QString percorso) const
{
    m_inCorso.remove(percorso);
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid)
        co_return;
    const DocumentReference inAttesa = Platform::store().doc(_percorsoInAttesa(*uid));
    const QVariantMap via{{kChiaveInAttesa, FieldValue::arrayRemove({percorso})}};
    const SetOptions unisci = SetOptions::mergeAll();
    try {
        co_await inAttesa.set(via, unisci);
    } catch (const std::exception &e) {
        qCWarning(lcTasse).noquote() << "ArchivioFile: attesa non chiusa" << errorText(e);
    }
}

// Each note is either left for a later run (upload in progress, or too recent) or cleared, after
// deleting the file when it is the caller's and no form names it. With the limit at 600000 ms, a
// file named 9 minutes ago is kept and one of 11 minutes is looked up.
QCoro::Task<void> ArchivioFileService::pulisciOrfani() const
{
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid)
        co_return;
    const DocumentReference inAttesa = Platform::store().doc(_percorsoInAttesa(*uid));
    const CollectionReference moduliF24 = Platform::store().collection(QStringLiteral("users/%1/f24").arg(*uid));
    const SetOptions unisci = SetOptions::mergeAll();
    try {
        const DocumentSnapshot snap = co_await inAttesa.get();
        // Stays empty when the document does not exist, so the loop has nothing to do.
        QVariantList note;
        if (snap.exists())
            note = snap.data().value(kChiaveInAttesa).toList();
        const qint64 ora = Clock::instance().now().toMSecsSinceEpoch();
        for (const QVariant &v : note) {
            const QString percorso = v.toString();
            // Only the caller's own uploads, by the time in their name.
            static const QRegularExpression nome(QStringLiteral("/f24_(\\d{1,15})(_[A-Za-z0-9]{1,32})?\\.[a-z]+$"));
            const auto m = nome.match(percorso);
            // A path that fails either test is not touched in the storage; only its note is
            // removed. At most 15 digits are captured, so the conversion below cannot overflow.
            const bool nostro = percorsoDelChiamante(percorso, *uid) && m.hasMatch();
            // Its form is being saved by this program: a clock set forward
            // must not make it look abandoned.
            if (m_inCorso.contains(percorso))
                continue;
            // A clock set back gives a negative age, which also counts as recent.
            if (nostro && ora - m.captured(1).toLongLong() < kEtaOrfano)
                continue; // perhaps an import still under way
            if (nostro) {
                // One match is enough to keep the file. If the query throws, the sweep ends before
                // any deletion of this path, and its note remains for the next run.
                const Query conFile = moduliF24.whereEqualTo(QStringLiteral("filePath"), percorso).limit(1);
                const QuerySnapshot moduli = co_await conFile.get();
                if (moduli.isEmpty()) {
                    qCDebug(lcTasse).noquote() << "ArchivioFile: file senza modulo eliminato" << percorso;
                    co_await elimina(percorso);
                }
            }
            // Reached by orphans, by files whose form exists and by paths not recognised as the
            // caller's: none of them has to wait any longer.
            const QVariantMap via{{kChiaveInAttesa, FieldValue::arrayRemove({percorso})}};
            co_await inAttesa.set(via, unisci);
        }
    } catch (const std::exception &e) {
        qCWarning(lcTasse).noquote() << "ArchivioFile: pulizia non riuscita" << errorText(e);
    }
}

QCoro::Task<FileScaricato> ArchivioFileService::scaricaF24(QString percorso) const
{
    FileScaricato out;
    const std::optional<QString> uid = dati_utente::uid();
    if (!uid) {
        out.errore = testoSessione();
        co_return out;
    }
    // The path comes from stored data, so it is checked against the current user before any
    // request.
    if (!percorsoDelChiamante(percorso, *uid)) {
        out.errore = testoNegato();
        co_return out;
    }
    try {
        QByteArray bytes = co_await withTimeout(Platform::objects().download(percorso), kAttesaScaricamento,
                                                QStringLiteral("scaricamento F24"));
        out.bytes = std::move(bytes);
    } catch (const PlatformException &e) {
        // Codes other than these three get the same generic text as the handler below.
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

// Also the sweep's way of deleting. A refused path returns silently and a failure is only logged,
// so a caller cannot tell whether the object is gone.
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
        qCWarning(lcTasse).noquote() << "ArchivioFile: eliminazione non riuscita" << errorText(e);
    }
}

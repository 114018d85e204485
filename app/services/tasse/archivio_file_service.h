#pragma once
// The files of the F24 forms in the app's object storage, under the signed-in
// user's own folder users/<uid>/f24/. Uploads go only to a path of the form
// users/<uid>/f24/f24_<ms>.<ext> (ext pdf, jpg, jpeg, png or webp); a stored
// path is fetched or deleted only when it lies under the caller's own f24
// folder, and no request is made otherwise. Each operation waits at most
// 90 (upload), 60 (download) or 30 (delete) seconds of the injectable clock.
#include "app_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <optional>

// The outcome of a download: exactly one of the two.
struct FileScaricato {
    std::optional<QByteArray> bytes;
    std::optional<QString> errore; // an Italian message for the user
};

class VT_APP_EXPORT ArchivioFileService {
public:
    static constexpr qint64 kAttesaCaricamento = 90 * 1000;
    static constexpr qint64 kAttesaScaricamento = 60 * 1000;
    static constexpr qint64 kAttesaEliminazione = 30 * 1000;

    static ArchivioFileService &instance();

    // An upload still waiting for its form this long is left over from a
    // program that stopped in between.
    static constexpr qint64 kEtaOrfano = 10 * 60 * 1000;

    // Uploads the file and answers its object path, or nothing on any
    // failure (nobody signed in, an extension not allowed, a refused or
    // timed-out upload); the reason goes to the debug log only. The path is
    // noted as waiting for its form (users/<uid>/meta/f24_in_attesa) before
    // the upload starts, so a file whose form is never written is found.
    QCoro::Task<std::optional<QString>> caricaF24(QByteArray bytes, QString estensione, QString mimeType) const;
    // The form holding the path is written: the path waits no more. Never
    // fails; a note left behind is cleared by pulisciOrfani.
    QCoro::Task<void> confermaF24(QString percorso) const;
    // Deletes the uploaded files that waited more than kEtaOrfano for a form
    // that was never written, and clears their notes (also of those whose
    // form exists). A file a form names is never deleted (the forms are
    // read at sweep time), nor one this program uploaded and is still saving
    // the form of, however the clock moved. Never fails; run when the
    // deadlines screen opens.
    QCoro::Task<void> pulisciOrfani() const;
    // The file's bytes, or the message to show; never fails otherwise.
    QCoro::Task<FileScaricato> scaricaF24(QString percorso) const;
    // Deletes the object; completes in any case and reports nothing.
    QCoro::Task<void> elimina(QString percorso) const;

    // The object path of a new upload: users/<uid>/f24/f24_<ms>.<ext>, or
    // f24_<ms>_<unico>.<ext> with a suffix, the extension lower-cased and
    // "pdf" when empty; none for an extension not allowed or a suffix other
    // than 1 to 32 ASCII letters and digits.
    static std::optional<QString> percorsoF24(const QString &uid, qint64 ms, const QString &estensione,
                                              const QString &unico = {});
    // Whether a stored path lies under users/<uid>/f24/ with no empty, "."
    // or ".." segment (nor backslashes or control characters).
    static bool percorsoDelChiamante(const QString &percorso, const QString &uid);

    static QString testoNegato() { return QStringLiteral("Accesso al documento negato dalle regole dell'archivio."); }
    static QString testoSessione() { return QStringLiteral("Sessione scaduta: esci e rientra."); }
    static QString testoNonInArchivio() { return QStringLiteral("Il documento non è più in archivio."); }

private:
    VT_TESTABLE(ArchivioF24Test);
    static QString _percorsoInAttesa(const QString &uid);
    // For tests: forgets the uploads in progress, as a new start does.
    void _nuovoAvvio() const { m_inCorso.clear(); }
    ArchivioFileService() = default;

    // Uploads of this program whose form is not settled yet: never swept.
    mutable QSet<QString> m_inCorso;
};

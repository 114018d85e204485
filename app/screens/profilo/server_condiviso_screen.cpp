/*
 * Lets the user move the program between local data and a shared PostgreSQL server, by editing the
 * stored connection settings and then restarting. The constructor fills the form from the stored
 * settings; saving takes one snapshot of the form, validates it, copies the certificate, places
 * the registration key and writes the settings last. Switching back to local data skips the form
 * and only changes the stored choice. Both ways end in the same restart step, which closes the
 * windows. The file dialog, the keychain and the notice are awaited, so the screen may be
 * destroyed meanwhile and its members are touched again only after a check of the guarded pointer.
 */
#include "screens/profilo/server_condiviso_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "device/file_dialogs.h"
#include "device/keychain.h"
#include "error.h"
#include "platform.h"
#include "spawn.h"
#include "store/pg/pg_server_config.h"
#include "utils/log_categorie.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const QString kTagServerCondiviso = QStringLiteral("[server condiviso]");
// Fixed name inside the data folder: a newly chosen certificate replaces the earlier copy instead
// of adding another file.
const QString kFileCaServer = QStringLiteral("server-ca.pem");

// Joins the three parts into one text, for example "libri.studio.lan:5432/vantoro". The
// constructor builds it only when a host is stored, so an empty result there means that no server
// has been saved.
QString chiaveServer(const QString &host, int porta, const QString &database)
{
    return QStringLiteral("%1:%2/%3").arg(host).arg(porta).arg(database);
}

// The certificate as PEM (what the connection reads), from PEM or DER.
QByteArray certificatoPem(const QByteArray &bytes)
{
    // PEM is tried first because a PEM file may hold a whole chain, and each certificate in it is
    // kept. DER is binary and yields nothing here, which leads to the second attempt.
    QList<QSslCertificate> certificati = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (certificati.isEmpty())
        certificati = QSslCertificate::fromData(bytes, QSsl::Der);
    // Stays empty when neither format gave a usable certificate; _valida reads an empty PEM next
    // to a file name as "not a certificate".
    QByteArray pem;
    for (const QSslCertificate &c : std::as_const(certificati))
        if (!c.isNull())
            pem += c.toPem();
    return pem;
}

} // namespace

// Maps the key of a field to its message, at most one per field; an empty map means the form can
// be saved. The keys must match those registered in m_errori, since mostraErrori looks messages up
// by them.
QMap<QString, QString> ServerCondivisoScreen::_valida(const Modulo &m)
{
    QMap<QString, QString> errori;
    const QString host = m.host.trimmed();
    // Colons and square brackets are allowed so that IPv6 addresses pass: "[::1]" matches, "libri
    // studio" does not because of the space. A host that starts with "/" is a unix socket path and
    // skips this pattern.
    static const QRegularExpression nomeHost(QStringLiteral("^[A-Za-z0-9._:\\[\\]-]+$"));
    if (host.isEmpty())
        errori.insert(QStringLiteral("host"),
                      QStringLiteral("Scrivi l'indirizzo del server (per esempio libri.studio.lan)."));
    else if (!host.startsWith(QLatin1Char('/')) && !nomeHost.match(host).hasMatch())
        errori.insert(QStringLiteral("host"),
                      QStringLiteral("L'indirizzo può contenere solo lettere, cifre, punti e trattini, senza spazi."));
    // At most five digits, so toInt cannot overflow: the largest text that gets through is 99999,
    // which the range check then refuses. Signs and inner spaces fail here already.
    static const QRegularExpression cifre(QStringLiteral("^[0-9]{1,5}$"));
    const QString porta = m.porta.trimmed();
    if (!cifre.match(porta).hasMatch() || porta.toInt() < 1 || porta.toInt() > 65535)
        errori.insert(QStringLiteral("porta"),
                      QStringLiteral("La porta è un numero intero tra 1 e 65535 (di solito 5432)."));
    // The length is measured in UTF-8 bytes, as PostgreSQL does for names: 63 plain letters pass,
    // while 32 letters "è" make 64 bytes and are refused.
    const QString database = m.database.trimmed();
    if (database.isEmpty())
        errori.insert(QStringLiteral("database"), QStringLiteral("Scrivi il nome del database (di solito vantoro)."));
    else if (database.toUtf8().size() > 63)
        errori.insert(QStringLiteral("database"),
                      QStringLiteral("Il nome del database è troppo lungo (al massimo 63 caratteri)."));
    // A unix socket stays on this machine; over the network the server's
    // certificate is always checked.
    if (!host.startsWith(QLatin1Char('/'))) {
        // A file chosen now is judged first, so an unreadable one is an error even when a saved
        // certificate exists. Without a new choice the saved one is enough.
        if (!m.certificato.isEmpty() && m.certificatoPem.isEmpty())
            errori.insert(QStringLiteral("certificato"),
                          QStringLiteral("Il file «%1» non è un certificato: scegli il file .pem o .crt che ti ha dato "
                                         "l'amministratore del server.")
                              .arg(m.certificato));
        else if (m.certificato.isEmpty() && !m.certificatoSalvato)
            errori.insert(QStringLiteral("certificato"),
                          QStringLiteral("Scegli il certificato del server (CA) che ti ha dato l'amministratore."));
    }
    // An empty key is accepted only when modulo found that the host is the one already saved; a
    // new host needs its own key.
    if (m.chiave.isEmpty() && !m.chiaveSalvata)
        errori.insert(QStringLiteral("chiave"),
                      QStringLiteral("Scrivi la chiave di registrazione che ti ha dato l'amministratore del server."));
    return errori;
}

ServerCondivisoScreen::ServerCondivisoScreen(QString dataDir, QWidget *parent)
    : QWidget(parent),
      m_dataDir(dataDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : dataDir)
{
    setObjectName(QStringLiteral("serverCondivisoScreen"));
    // Also sets m_sulServer, which the status text and the button for local data below depend on,
    // so this has to come first.
    const PgServerConfig salvato = PgServerConfig::stored(m_dataDir, &m_sulServer);
    // A stored path counts only while its file exists; if the file has gone, the form asks for a
    // certificate again.
    m_pemSalvato = !salvato.caFile.isEmpty() && QFileInfo::exists(salvato.caFile);
    if (!salvato.host.isEmpty())
        m_serverSalvato = chiaveServer(salvato.host, salvato.port, salvato.dbname);
    m_hostSalvato = salvato.host;

    auto *l = profilo_ui::colonna(this);
    l->setContentsMargins(0, 0, 0, 8);

    auto *stato =
        vtTesto(m_sulServer ? QStringLiteral("Ora i tuoi dati sono sul server condiviso %1.").arg(salvato.host)
                            : QStringLiteral("Ora i tuoi dati sono nei Dati locali (su questo computer)."),
                vtFont(14, 700), Qt::white);
    stato->setObjectName(QStringLiteral("serverStato"));
    stato->setTextFormat(Qt::PlainText);
    l->addWidget(stato);
    l->addWidget(profilo_ui::nota(
        QStringLiteral("Con un server condiviso più computer lavorano sugli stessi dati, aggiornati in tempo reale. "
                       "I dati di questo computer restano dove sono: non vengono copiati sul server.")));

    auto *card = new QWidget;
    auto *cl = new QVBoxLayout(card);
    cl->setSpacing(10);
    profilo_ui::titoloCard(cl, QStringLiteral("cloud_sync"), QStringLiteral("Server condiviso"));
    // Adds a labelled field with a hidden error label under it and registers the label under the
    // same key that _valida uses. It captures local variables by reference, so it must not outlive
    // the constructor.
    const auto campo = [&](const QString &chiave, const QString &etichetta, QLineEdit *e) {
        cl->addLayout(profilo_ui::campoInColonna(etichetta, e));
        auto *errore = vtTesto(QString(), vtFont(12.5, 600), VtColors::error());
        errore->setObjectName(QStringLiteral("serverErrore_") + chiave);
        // Messages can quote text such as a file name; plain text keeps Qt from reading it as
        // markup.
        errore->setTextFormat(Qt::PlainText);
        errore->hide();
        cl->addWidget(errore);
        m_errori.insert(chiave, errore);
    };
    m_host = profilo_ui::campoTesto(QStringLiteral("serverHost"), QStringLiteral("libri.studio.lan"));
    m_host->setText(salvato.host);
    campo(QStringLiteral("host"), QStringLiteral("Indirizzo del server"), m_host);
    m_porta = profilo_ui::campoTesto(QStringLiteral("serverPorta"), QStringLiteral("5432"));
    m_porta->setText(QString::number(salvato.port));
    campo(QStringLiteral("porta"), QStringLiteral("Porta"), m_porta);
    m_database = profilo_ui::campoTesto(QStringLiteral("serverDatabase"), QStringLiteral("vantoro"));
    m_database->setText(salvato.dbname);
    campo(QStringLiteral("database"), QStringLiteral("Database"), m_database);

    m_certificato = profilo_ui::campoTesto(QStringLiteral("serverCertificato"), QStringLiteral("Nessun file scelto"));
    // Read-only because the text is just for display: modulo takes the certificate from m_nomePem
    // and m_pem, which only the file dialog fills.
    m_certificato->setReadOnly(true);
    if (m_pemSalvato)
        m_certificato->setText(QStringLiteral("Certificato salvato (%1)").arg(QFileInfo(salvato.caFile).fileName()));
    QPointer<ServerCondivisoScreen> self(this);
    auto *riga = new QHBoxLayout;
    riga->addLayout(profilo_ui::campoInColonna(QStringLiteral("Certificato del server (CA)"), m_certificato), 1);
    auto *scegli = vtBottone(QStringLiteral("Scegli file…"), VtStileBottone::contorno);
    scegli->setObjectName(QStringLiteral("serverScegliCertificato"));
    connect(scegli, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_scegliCertificato(), lcProfilo(), kTagServerCondiviso);
    });
    riga->addWidget(scegli, 0, Qt::AlignBottom);
    cl->addLayout(riga);
    {
        // This row has a button beside the field, so it doesn't go through campo and registers its
        // error label by hand. _scegliCertificato uses this label without a null check, so the
        // entry must exist.
        auto *errore = vtTesto(QString(), vtFont(12.5, 600), VtColors::error());
        errore->setObjectName(QStringLiteral("serverErrore_certificato"));
        errore->setTextFormat(Qt::PlainText);
        errore->hide();
        cl->addWidget(errore);
        m_errori.insert(QStringLiteral("certificato"), errore);
    }
    // The stored key is never put in the field; the placeholder only says that leaving it blank
    // keeps the key in use.
    m_chiave = profilo_ui::campoTesto(
        QStringLiteral("serverChiave"),
        m_serverSalvato.isEmpty() ? QString() : QStringLiteral("Già salvata: lascia vuoto per non cambiarla"));
    m_chiave->setEchoMode(QLineEdit::Password);
    campo(QStringLiteral("chiave"), QStringLiteral("Chiave di registrazione"), m_chiave);
    cl->addWidget(profilo_ui::nota(QStringLiteral("La chiave serve a creare il tuo account sul server; resta nel "
                                                  "portachiavi di sistema (dove non c'è, nel file server.ini della "
                                                  "cartella dei dati, leggibile solo da te).")));
    l->addWidget(new GlassCard(card, QMargins(18, 16, 18, 18)));

    m_avviso = vtTesto(QString(), vtFont(13, 600), VtColors::error());
    m_avviso->setObjectName(QStringLiteral("serverAvviso"));
    m_avviso->setTextFormat(Qt::PlainText);
    m_avviso->hide();
    l->addWidget(m_avviso);

    m_salva = profilo_ui::bottoneSalva(QStringLiteral("Salva e riavvia"), QStringLiteral("serverSalva"), this, [self] {
        if (self)
            spawn(self->_salva(), lcProfilo(), kTagServerCondiviso);
    });
    l->addWidget(m_salva);
    // Offered only while the data is on the server; with local data there is nothing to go back
    // to.
    if (m_sulServer) {
        auto *locali = vtBottone(QStringLiteral("Torna ai Dati locali (su questo computer)"), VtStileBottone::testo);
        locali->setObjectName(QStringLiteral("serverDatiLocali"));
        connect(locali, &QPushButton::clicked, this, [self] {
            if (self)
                self->_usaDatiLocali();
        });
        l->addWidget(locali, 0, Qt::AlignHCenter);
    }
    l->addStretch(1);
}

// Takes a snapshot of the form and of what is already saved, so that _valida and _salva work on
// the same values. Host, port and database are trimmed; the key is taken exactly as typed.
ServerCondivisoScreen::Modulo ServerCondivisoScreen::modulo() const
{
    Modulo m;
    m.host = m_host->text().trimmed();
    m.porta = m_porta->text().trimmed();
    m.database = m_database->text().trimmed();
    // Empty until a file is picked on this screen, even if the field shows a saved certificate;
    // that case is carried by certificatoSalvato.
    m.certificato = m_nomePem;
    m.certificatoPem = m_pem;
    m.certificatoSalvato = m_pemSalvato;
    m.chiave = m_chiave->text();
    // A key already kept belongs to the server machine it was saved for:
    // another port or database of it keeps using it.
    m.chiaveSalvata = !m_hostSalvato.isEmpty() && m_hostSalvato.compare(m.host, Qt::CaseInsensitive) == 0;
    return m;
}

void ServerCondivisoScreen::mostraErrori(const QMap<QString, QString> &errori)
{
    // Goes through all the labels and not just the errors, so a message whose field has been
    // corrected disappears.
    for (auto it = m_errori.cbegin(); it != m_errori.cend(); ++it) {
        it.value()->setText(errori.value(it.key()));
        it.value()->setVisible(errori.contains(it.key()));
    }
}

QCoro::Task<void> ServerCondivisoScreen::_scegliCertificato()
{
    QPointer<ServerCondivisoScreen> self(this);
    const QString titolo = QStringLiteral("Certificato del server (CA)");
    const QStringList estensioni{QStringLiteral("pem"), QStringLiteral("crt"), QStringLiteral("cer")};
    const std::optional<PickedFile> file = co_await Platform::fileDialogs().pickFile(titolo, estensioni);
    // Without a chosen file the previous choice, and its message, stay as they were.
    if (!self || !file)
        co_return;
    m_nomePem = file->name;
    // May come out empty for a file of another kind; the name is kept all the same, so the
    // validation below can report it.
    m_pem = certificatoPem(file->bytes);
    m_certificato->setText(file->name);
    // The whole form is validated but only the certificate's message is shown, so fields not
    // filled in yet don't turn into errors while the user is still working.
    const QMap<QString, QString> errori = _valida(modulo());
    QLabel *errore = m_errori.value(QStringLiteral("certificato"));
    errore->setText(errori.value(QStringLiteral("certificato")));
    errore->setVisible(errori.contains(QStringLiteral("certificato")));
}

QCoro::Task<void> ServerCondivisoScreen::_salva()
{
    // The function is suspended while it waits for the keychain, and a second start in that time
    // would write the same settings twice.
    if (m_salvando)
        co_return;
    QPointer<ServerCondivisoScreen> self(this);
    // Everything below uses this copy, so text changed during the waits cannot mix with values
    // already validated.
    const Modulo m = modulo();
    const QMap<QString, QString> errori = _valida(m);
    mostraErrori(errori);
    m_avviso->hide();
    if (!errori.isEmpty())
        co_return;

    PgServerConfig server;
    server.host = m.host;
    server.port = m.porta.toInt();
    server.dbname = m.database;
    const PgServerConfig prima = PgServerConfig::stored(m_dataDir);
    // Keeps the certificate in use when no new one was picked; the two steps below replace it or
    // clear it.
    server.caFile = prima.caFile;
    m_salvando = true;
    m_salva->setBusy(true);
    QString problema;
    QString nota;
    try {
        if (!m.host.startsWith(QLatin1Char('/')) && !m.certificatoPem.isEmpty()) {
            // A copy in the data folder: the chosen file may move or go.
            QSaveFile copia(QDir(m_dataDir).filePath(kFileCaServer));
            // QSaveFile writes to a temporary file and puts it in place only on commit, so a
            // failed or short write leaves the earlier copy intact.
            if (!copia.open(QIODevice::WriteOnly) || copia.write(m.certificatoPem) != m.certificatoPem.size() ||
                !copia.commit())
                throw PlatformException(QStringLiteral("platform"), QStringLiteral("unavailable"),
                                        QStringLiteral("Il certificato non si può copiare nella cartella dei dati."));
            server.caFile = QDir(m_dataDir).filePath(kFileCaServer);
        }
        // A unix socket needs no certificate, so a path left from a network server is dropped.
        if (m.host.startsWith(QLatin1Char('/')))
            server.caFile.clear();
        std::optional<QString> kept;
        // Validation lets an empty key through only for the saved host, so the key of the earlier
        // settings applies. If that key was in the settings it travels with signUpKey; otherwise
        // it is read from the old keychain entry.
        if (m.chiave.isEmpty()) {
            server.signUpKey = prima.signUpKey; // the key kept for this same server
            // Another port or database of the same machine: its key moves
            // to the new entry of the keychain.
            if (server.keychainKey(QStringLiteral("chiave")) != prima.keychainKey(QStringLiteral("chiave")) &&
                server.signUpKey.isEmpty()) {
                try {
                    kept = co_await Platform::keychain().read(prima.keychainKey(QStringLiteral("chiave")));
                    if (kept && !kept->isEmpty())
                        co_await Platform::keychain().write(server.keychainKey(QStringLiteral("chiave")), *kept);
                } catch (const PlatformException &e) {
                    // Only failures of the keychain itself are absorbed; others reach the outer
                    // handler and stop the save. If the read failed, kept is still empty and the
                    // check below asks for the key again.
                    if (e.plugin() != QLatin1String("secure_storage"))
                        throw;
                }
                if (!self)
                    co_return;
                if (!kept || kept->isEmpty())
                    throw PlatformException(QStringLiteral("platform"), QStringLiteral("not-found"),
                                            QStringLiteral("la chiave di registrazione salvata non si trova più: "
                                                           "scrivila di nuovo."));
            }
        } else {
            bool nelPortachiavi = true;
            try {
                co_await Platform::keychain().write(server.keychainKey(QStringLiteral("chiave")), m.chiave);
            } catch (const PlatformException &e) {
                if (e.plugin() != QLatin1String("secure_storage"))
                    throw;
                // Only noted here: the fallback changes the settings after the check that the
                // screen still exists.
                nelPortachiavi = false;
            }
            if (!self)
                co_return;
            // Without a keychain the key stays in server.ini, readable by
            // this user only: the sign-up needs it at every start.
            if (!nelPortachiavi) {
                server.signUpKey = m.chiave;
                nota = QStringLiteral("Il portachiavi di sistema non è disponibile: la chiave di registrazione è "
                                      "salvata nel file server.ini della cartella dei dati, leggibile solo da te.");
            }
        }
        // Comes last, so an exception in the certificate or key steps skips it and the stored
        // connection settings are not rewritten.
        server.save(m_dataDir);
    } catch (const std::exception &e) {
        problema = userErrorText(e);
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so that after an error the user can correct the
    // form and press the button again.
    m_salvando = false;
    m_salva->setBusy(false);
    if (!problema.isEmpty()) {
        m_avviso->setText(QStringLiteral("Impostazioni non salvate: %1").arg(problema));
        m_avviso->show();
        co_return;
    }
    if (!nota.isEmpty()) {
        // The settings are already saved at this point; the restart waits until the notice has
        // been closed, or it would vanish with the window.
        co_await vtMessaggio(this, QStringLiteral("Server condiviso"), nota);
        if (!self)
            co_return;
    }
    riavvia();
}

// Nothing is awaited here, so no guard on the screen's lifetime is needed. On failure the message
// appears and the program keeps running with no restart.
void ServerCondivisoScreen::_usaDatiLocali()
{
    try {
        PgServerConfig::chooseEmbedded(m_dataDir);
    } catch (const std::exception &e) {
        m_avviso->setText(QStringLiteral("Impostazioni non salvate: %1").arg(userErrorText(e)));
        m_avviso->show();
        return;
    }
    riavvia();
}

void ServerCondivisoScreen::riavvia()
{
    emit riavvio();
    // The host starts the program again once this one has let the data
    // folder go.
    qApp->setProperty("vtRiavvia", true);
    // Has to follow the property: by default Qt quits once the last window is closed, and the
    // request to restart must be set by then.
    QApplication::closeAllWindows();
}

/*
 * Lets a test press the editor's real buttons and then check what was stored, sent and shown.
 * Ambiente replaces the global clock and the editor's global services, opens a window, and offers
 * helpers that turn the event loop until a dialog or message appears. The fake services and the
 * test share one Backend: the test sets its failure fields, and the fakes read them at call time
 * and count the calls. Both replacements are process-wide, so two Ambiente objects must not live
 * at once. A window must be opened before messages or dialogs are looked up.
 */
#pragma once
// Shared bits of the editor's tests: a ManualClock, the embedded engines
// with a signed-in user and a stored profile, a fake e-invoicing backend
// behind the editor's services seam, and a window whose navigator holds
// the editor under test.
#include "clock.h"
#include "editor/fattura_nuova_stato.h"
#include "error.h"
#include "platform_fixture.h"
#include "screens/fatture/fattura_nuova_screen.h"
#include "services/fatture/fattura_service.h"
#include "services/profilo/oggetto_sociale.h"
#include "test_await.h"
#include "test_background.h"
#include "widgets/foldable.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace editor_test {

using vt_test::finche;

// Turns the event loop a fixed number of rounds. It suits checks that something did not happen;
// for something that has to happen, finche is the better wait.
inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

// The e-invoicing backend as the editor sees it.
struct Backend {
    // Counts attempts, not successes: it rises before any failure is thrown, so a timed-out send
    // and its retry make 2.
    int creazioni = 0;
    int validazioni = 0;
    // What each attempt sent, in call order, failed ones included, so a resend can be compared
    // with the first send.
    QList<QVariantMap> payload;
    QString fallisci; // crea throws this text (a plain failure)
    QString rifiuta;  // crea refuses with this text (the service's refusal: nothing kept)
    bool tempoScaduto = false;
    qint64 attesa = 0; // on the clock, before answering
    QVariantMap rispostaValida{{QStringLiteral("valid"), true}};
    int email = 0;
    int pdf = 0;
    QString emailFallisce;
};

// The parameters are taken by value on purpose: a coroutine copies them into its frame, so they
// outlive the caller during the wait. References could dangle there.
inline QCoro::Task<QVariantMap> creaFinta(std::shared_ptr<Backend> b, QVariantMap payload, QString attivita,
                                          QStringList ammesse)
{
    Q_UNUSED(attivita);
    Q_UNUSED(ammesse);
    ++b->creazioni;
    b->payload << payload;
    // The wait ends when the test advances the ManualClock by at least this much. The call is
    // already counted by then, so creazioni tells that a send is under way.
    if (b->attesa > 0)
        co_await Clock::delay(b->attesa);
    // The first failure set wins: timeout, then plain failure, then refusal. The types matter to
    // the editor: the first two leave the invoice pending with its number, a refusal frees the
    // number.
    if (b->tempoScaduto)
        throw TimeoutException(115000, QStringLiteral("fatturaOpenapi"));
    if (!b->fallisci.isEmpty())
        throw PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("internal"), b->fallisci);
    if (!b->rifiuta.isEmpty())
        throw ErroreServizioFattura(b->rifiuta);
    // The status in this answer reaches the user: the success dialog quotes it as "stato SdI:
    // sent".
    co_return QVariantMap{{QStringLiteral("data"), QVariantMap{{QStringLiteral("sdi_status"), QStringLiteral("sent")},
                                                               {QStringLiteral("uuid"), QStringLiteral("u-1")}}}};
}

inline QCoro::Task<QVariantMap> validaFinta(std::shared_ptr<Backend> b, QVariantMap payload)
{
    Q_UNUSED(payload);
    ++b->validazioni;
    co_return b->rispostaValida;
}

inline QCoro::Task<void> emailFinta(std::shared_ptr<Backend> b)
{
    ++b->email;
    if (!b->emailFallisce.isEmpty())
        throw PlatformException(QStringLiteral("firebase_functions"), QStringLiteral("internal"), b->emailFallisce);
    // The body's one coroutine keyword. Without it this would be an ordinary function, and the
    // exception would escape at the call instead of through the awaited task.
    co_return;
}

inline QCoro::Task<std::optional<QString>> pdfFinto(std::shared_ptr<Backend> b)
{
    ++b->pdf;
    // No file is written: the path is just a plausible answer.
    co_return QStringLiteral("/tmp/x.pdf");
}

// The lambdas capture the shared pointer and call coroutines without being coroutines themselves.
// A coroutine lambda would keep using its captures through the lambda object, which may be gone
// when it resumes.
inline ServiziFatturaNuova servizi(std::shared_ptr<Backend> b)
{
    ServiziFatturaNuova s;
    s.validaFattura = [b](QVariantMap p) { return validaFinta(b, p); };
    s.creaFattura = [b](QVariantMap p, QString a, QStringList l) { return creaFinta(b, p, a, l); };
    s.generaEcondividi = [b](QVariantMap, QString, OpzioniPdf) { return pdfFinto(b); };
    s.inviaEmailCortesia = [b](QWidget *, QVariantMap, QString, OpzioniEmailCortesia) { return emailFinta(b); };
    return s;
}

inline ProfiloFiscale profilo(TipoSoggetto tipo = TipoSoggetto::ordinario)
{
    ProfiloFiscale p;
    p.tipoSoggetto = tipo;
    p.ragioneSociale = QStringLiteral("Studio Prova");
    p.pIva = QStringLiteral("01234567897");
    p.indirizzo = QStringLiteral("Via Roma 1");
    p.cap = QStringLiteral("20100");
    p.comune = QStringLiteral("Milano");
    p.provincia = QStringLiteral("MI");
    return p;
}

// The index must lie within the catalogue. 0 is the default activity of the tests, and 1 serves as
// a different one.
inline QString attivita(int i = 0)
{
    return catalogoAttivita().at(i).id;
}

// natura goes with a rate of 0, as in riga(1, 2000, 0, "N2.2"); riga(1, 100, 22) leaves it out and
// totals 122.
inline RigaFattura riga(double q, double prezzo, double aliquota, std::optional<QString> natura = std::nullopt)
{
    RigaFattura r;
    r.descrizione = QStringLiteral("Consulenza");
    r.quantita = q;
    r.prezzoUnitario = prezzo;
    r.aliquota = aliquota;
    r.natura = natura;
    return r;
}

inline ClienteFattura cliente()
{
    ClienteFattura c;
    c.denominazione = QStringLiteral("Cliente Srl");
    c.piva = QStringLiteral("09876543217");
    c.indirizzo = QStringLiteral("Via Po 2");
    c.cap = QStringLiteral("10100");
    c.comune = QStringLiteral("Torino");
    c.provincia = QStringLiteral("TO");
    c.nazione = QStringLiteral("IT");
    c.codiceDestinatario = QStringLiteral("0000000");
    return c;
}

struct Ambiente {
    // Installed while the members are being initialised, so the fixture declared below is already
    // built under the test's time.
    std::unique_ptr<ManualClock> clock = [] {
        auto c = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 30)));
        Clock::setInstance(c.get());
        return c;
    }();
    std::unique_ptr<vt_test::PlatformFixture> fx = std::make_unique<vt_test::PlatformFixture>();
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    std::unique_ptr<QWidget> finestra;
    // Owned by finestra through its layout, so it is valid only as long as that window.
    VtNavigator *nav = nullptr;

    Ambiente() { ServiziFatturaNuova::sostituisci(servizi(backend)); }
    ~Ambiente()
    {
        // The window goes first, while the services, store and clock that its screens use still
        // exist, and the event loop then finishes what was pending. The clock is uninstalled last,
        // before its owner frees it.
        finestra.reset();
        scorri();
        ServiziFatturaNuova::sostituisci(std::nullopt);
        fx.reset();
        scorri();
        Clock::setInstance(nullptr);
    }

    QString utente() const { return QStringLiteral("users/") + fx->uid; }

    void salvaProfilo(const ProfiloFiscale &p) { fx->store.put(utente(), p.toMap()); }

    // Shows root as the navigator's root in a window of that size; a right
    // padding above 8 in a narrow portrait window makes a closed dual-screen view.
    template <typename W>
    W *mostra(W *root, QSize dimensione = QSize(900, 1000), QMargins padding = {})
    {
        // Replacing the window destroys the earlier one with its screens, so pointers from a
        // previous call are no longer valid.
        finestra = std::make_unique<QWidget>();
        finestra->resize(dimensione);
        FoldableContext::setPaddingVista(finestra.get(), padding);
        auto *l = new QVBoxLayout(finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        nav = new VtNavigator;
        l->addWidget(nav);
        nav->setRoot(root);
        finestra->show();
        scorri();
        return root;
    }
    // Opens the editor as the navigator's root in a window.
    FatturaNuovaScreen *apri(ParametriFatturaNuova par, QSize dimensione = QSize(900, 1000), QMargins padding = {})
    {
        return mostra(new FatturaNuovaScreen(std::move(par)), dimensione, padding);
    }

    VtMessenger *messaggi() { return VtMessenger::of(finestra.get()); }
    bool vedo(const QString &inizio)
    {
        return finche([&] {
            VtMessenger *m = messaggi();
            if (m->corrente().startsWith(inizio))
                return true;
            // The current message is dismissed just when others are queued behind it. The last one
            // is left on display, so a later check can still read it.
            if (!m->corrente().isEmpty() && m->inAttesa() > 0)
                m->hideCurrentSnackBar();
            return false;
        });
    }
    VtModal *modale()
    {
        const auto aperti = VtModal::aperti(finestra.get());
        return aperti.isEmpty() ? nullptr : aperti.last();
    }
    // The title of the dialog on top, once one is open.
    QString dialogo()
    {
        finche([&] { return modale() != nullptr; });
        VtModal *m = modale();
        if (!m)
            return QString();
        // The title is taken as the first non-empty label that is not the body text.
        for (QLabel *l : m->findChildren<QLabel *>())
            if (l->objectName() != QLatin1String("vtDialogTesto") && !l->text().isEmpty())
                return l->text();
        return QString();
    }
    // Does not wait: an absent dialog gives an empty string, so tests call dialogo() first.
    QString testoDialogo()
    {
        VtModal *m = modale();
        auto *l = m ? m->findChild<QLabel *>(QStringLiteral("vtDialogTesto")) : nullptr;
        return l ? l->text() : QString();
    }
    void rispondi(const QString &bottone)
    {
        // A failure here leaves this helper and not the calling test, so the button's name is
        // reported to show which answer was missing.
        QVERIFY2(finche([&] { return modale() && modale()->findChild<QPushButton *>(bottone) != nullptr; }),
                 qPrintable(bottone));
        modale()->findChild<QPushButton *>(bottone)->click();
        scorri();
    }
};

} // namespace editor_test

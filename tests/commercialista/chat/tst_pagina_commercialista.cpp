// The accountant page and the chat view: which view the user document asks
// for, and the flows a user meets on screen (accepting from a pasted link,
// a failed send, a removal the backend does not confirm, the form's checks).
#include "conti_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "platform.h"
#include "screens/commercialista/chat_composer.h"
#include "screens/commercialista/commercialista_chat_screen.h"
#include "screens/commercialista/commercialista_screen.h"
#include "store/document_store.h"
#include "store/fault_injecting_store.h"
#include "test_await.h"
#include "test_background.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using Vista = CommercialistaScreen::Vista;
// Lets Vista travel inside a QVariant, which QTest::addColumn<Vista> and QFETCH need for their
// data tables. It has to stand at global scope, ahead of the first use of the type in a table.
Q_DECLARE_METATYPE(CommercialistaScreen::Vista)

namespace {

// Builds one entry of the "clienti" map. The "dmId" key is written even when dmId is an invalid
// QVariant, so a row can describe a client whose thread is missing.
QVariantMap voceCliente(const QString &nome, const QVariant &dmId)
{
    QVariantMap m{{QStringLiteral("dmId"), dmId}};
    // Only a null QString leaves the key out: QString() gives an entry without "name", while an
    // empty but non-null string would be stored as a name.
    if (!nome.isNull())
        m.insert(QStringLiteral("name"), nome);
    return m;
}

} // namespace

// Each test starts from a new clock and fixture made by init(). A test that needs the screen signs
// a user in first, then calls apri(), and waits with finche() for what arrives asynchronously. The
// smart pointers are declared in the order clock, fixture, window, so even plain destruction takes
// them down in the same order as cleanup().
class PaginaCommercialistaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<vt_test::ContiFixture> m_f;
    std::unique_ptr<QWidget> m_finestra;
    // Owned by the window through its layout, so it dangles once m_finestra is reset and is good
    // again only after the next apri().
    VtNavigator *m_nav = nullptr;

    // Shows the page as root of a navigator in a new window. The window owns the returned screen,
    // so the pointer and all widgets found through it die with m_finestra.
    CommercialistaScreen *apri(QSize dimensione = QSize(1000, 760))
    {
        m_finestra = std::make_unique<QWidget>();
        m_finestra->resize(dimensione);
        auto *l = new QVBoxLayout(m_finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new VtNavigator;
        l->addWidget(m_nav);
        auto *s = new CommercialistaScreen;
        m_nav->setRoot(new VtPage(QStringLiteral("Commercialista"), s));
        m_finestra->show();
        vt_test::scorri();
        return s;
    }
    // Needs an open window, because the messenger is looked up from m_finestra.
    QString snack() { return VtMessenger::of(m_finestra.get())->corrente(); }
    // Waits for a modal to open and presses the confirm button of the first one. It returns false
    // when none appears, so the caller can put it in QVERIFY and stop there; a QVERIFY placed in
    // here could not end the calling test.
    bool conferma(QWidget *w)
    {
        bool ok = vt_test::finche([w] { return !VtModal::aperti(w).isEmpty(); });
        if (ok)
            VtModal::aperti(w).first()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        return ok;
    }

private slots:
    // The fixed clock is installed before the fixture is built, so whatever the fixture reads from
    // Clock while being constructed is already the test time.
    void init()
    {
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        Clock::setInstance(m_clock.get());
        m_f = std::make_unique<vt_test::ContiFixture>(false);
    }
    // Tear-down runs from user to used: widgets first, then the fixture they worked on, then the
    // clock. The Clock instance is cleared before the object is freed, so the global pointer never
    // refers to a dead clock.
    void cleanup()
    {
        m_finestra.reset();
        vt_test::scorri();
        m_f.reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    // "elementi" is the number of clients plus archived chats, except for rows that expect
    // chatConCommercialista: there it must be 0, whatever the document holds.
    void viewFollowsTheDocument_data()
    {
        QTest::addColumn<QVariantMap>("doc");
        QTest::addColumn<Vista>("vista");
        QTest::addColumn<QString>("partner");
        QTest::addColumn<int>("elementi");
        const QVariantMap collegato{{QStringLiteral("dmIdCommercialista"), QStringLiteral("t1")},
                                    {QStringLiteral("commercialistaUid"), QStringLiteral("acc")}};
        QTest::newRow("no document") << QVariantMap() << Vista::invito << "" << 0;
        // Without "commercialistaName" the partner falls back to the generic "Commercialista".
        QTest::newRow("a linked client, no name") << collegato << Vista::chatConCommercialista << "Commercialista" << 0;
        QVariantMap conNome = collegato;
        conNome.insert(QStringLiteral("commercialistaName"), QStringLiteral("Studio Rossi"));
        conNome.insert(QStringLiteral("clienti"),
                       QVariantMap{{QStringLiteral("c1"), voceCliente(QStringLiteral("Bea"), QStringLiteral("t2"))},
                                   {QStringLiteral("c2"), voceCliente(QStringLiteral("Ada"), QStringLiteral("t3"))}});
        // The link to an own accountant wins over the client list: two valid clients are present,
        // yet the chat with "Studio Rossi" is expected.
        QTest::newRow("a client who also has clients")
            << conNome << Vista::chatConCommercialista << "Studio Rossi" << 0;
        // c2 has an invalid dmId and c3 is a string instead of a map. Both are dropped, which
        // leaves Bea alone, and a single client opens as a chat instead of a list.
        QTest::newRow("one valid client, one without thread")
            << QVariantMap{{QStringLiteral("clienti"),
                            QVariantMap{
                                {QStringLiteral("c1"), voceCliente(QStringLiteral("Bea"), QStringLiteral("t2"))},
                                {QStringLiteral("c2"), voceCliente(QStringLiteral("Ada"), QVariant())},
                                {QStringLiteral("c3"), QStringLiteral("rotto")}}}}
            << Vista::chatConCliente << "Bea" << 1;
        // The expected order is Ada, bea, Cliente, the last being the fallback for the entry
        // without a name. A case-sensitive sort of these names would give Ada, Cliente, bea.
        QTest::newRow("two clients, by name")
            << QVariantMap{{QStringLiteral("clienti"),
                            QVariantMap{
                                {QStringLiteral("c1"), voceCliente(QStringLiteral("bea"), QStringLiteral("t2"))},
                                {QStringLiteral("c2"), voceCliente(QStringLiteral("Ada"), QStringLiteral("t3"))},
                                {QStringLiteral("c3"), voceCliente(QString(), QStringLiteral("t4"))}}}}
            << Vista::elencoClienti << "" << 3;
        // The t2 entry has no uid and is skipped, so three entries give 2. The rest come out in
        // reverse: t3 "Studio Neri", then t1 under the fallback name. Past collaborations alone
        // still lead to the invitation view.
        QTest::newRow("closed collaborations, last first, incomplete skipped")
            << QVariantMap{{QStringLiteral("commercialistiPassati"),
                            QVariantList{QVariantMap{{QStringLiteral("dmId"), QStringLiteral("t1")},
                                                     {QStringLiteral("uid"), QStringLiteral("a")}},
                                         QVariantMap{{QStringLiteral("dmId"), QStringLiteral("t2")}},
                                         QVariantMap{{QStringLiteral("dmId"), QStringLiteral("t3")},
                                                     {QStringLiteral("uid"), QStringLiteral("b")},
                                                     {QStringLiteral("name"), QStringLiteral("Studio Neri")}}}}}
            << Vista::invito << "" << 2;
    }
    void viewFollowsTheDocument()
    {
        QFETCH(QVariantMap, doc);
        QFETCH(Vista, vista);
        QFETCH(QString, partner);
        QFETCH(int, elementi);
        // The choice is a static function of the document, so these rows need neither a window nor
        // a signed-in user.
        const auto s = CommercialistaScreen::scegli(doc);
        QCOMPARE(s.vista, vista);
        QCOMPARE(s.partnerName, partner);
        // The factor is 0 for chatConCommercialista, which turns the check off there, and 1
        // elsewhere. The closed collaborations row gives (0 + 2) * 1 = 2, the two clients row (3 +
        // 0) * 1 = 3.
        QCOMPARE(int(s.clienti.size() + s.archivio.size()) * (vista == Vista::chatConCommercialista ? 0 : 1), elementi);
        if (vista == Vista::elencoClienti) {
            QCOMPARE(s.clienti.at(0).name, QStringLiteral("Ada"));
            QCOMPARE(s.clienti.at(1).name, QStringLiteral("bea"));
            QCOMPARE(s.clienti.at(2).name, QStringLiteral("Cliente"));
        }
        // These names belong to the closed collaborations row. A new row with a non-empty archive
        // would have to match them too, or this check needs a condition.
        if (!s.archivio.isEmpty()) {
            QCOMPARE(s.archivio.at(0).name, QStringLiteral("Studio Neri"));
            QCOMPARE(s.archivio.at(1).name, QStringLiteral("Commercialista"));
        }
    }

    void invitationText()
    {
        const QString t =
            CommercialistaScreen::_testoInvito(InviteResult{QStringLiteral("COD"), QStringLiteral("https://l/COD")});
        // Four paragraphs, so exactly three blank-line separators; the link has to close the last
        // one.
        QCOMPARE(t.split(QStringLiteral("\n\n")).size(), 4);
        QVERIFY(t.contains(QStringLiteral("Codice invito: COD")));
        QVERIFY(t.contains(QStringLiteral("nel riquadro \"Sei un commercialista?\".")));
        QVERIFY(t.endsWith(QStringLiteral("Link (se l'app è già installata): https://l/COD")));
    }

    // The client generates, the accountant pastes the whole link and lands
    // in the new chat; the pages switch by themselves.
    void inviteAndAcceptOnThePage()
    {
        auto &f = *m_f;
        f.entra(f.cliente);
        auto *s = apri();
        QCOMPARE(s->vista(), Vista::invito);
        // First press with the form empty: the error must come from the page itself, and the empty
        // call log proves that no backend function was reached.
        s->findChild<QPushButton *>(QStringLiteral("commercialistaGenera"))->click();
        auto *errore = s->findChild<QLabel *>(QStringLiteral("commercialistaInvitoErrore"));
        QCOMPARE(errore->text(), QStringLiteral("Inserisci nome ed email del commercialista."));
        QVERIFY(f.fx.functions->log.isEmpty());
        // The spaces around the name and the blank phone are deliberate: the call must carry
        // "Studio Bianchi" trimmed, and a phone of three spaces must count as none.
        s->findChild<QLineEdit *>(QStringLiteral("commercialistaInvitoNome"))
            ->setText(QStringLiteral(" Studio Bianchi "));
        s->findChild<QLineEdit *>(QStringLiteral("commercialistaInvitoEmail"))
            ->setText(QStringLiteral("studio@vantoro.it"));
        s->findChild<QLineEdit *>(QStringLiteral("commercialistaInvitoTelefono"))->setText(QStringLiteral("   "));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaGenera"))->click();
        QVERIFY(
            vt_test::finche([&] { return s->findChild<QLabel *>(QStringLiteral("commercialistaLink")) != nullptr; }));
        const auto &chiamata = f.fx.functions->log.last();
        QCOMPARE(chiamata.data.toMap().value(QStringLiteral("inviteeName")).toString(),
                 QStringLiteral("Studio Bianchi"));
        // Holds both for an explicit null and for a missing key, since QVariantMap::value() then
        // returns an invalid QVariant.
        QVERIFY(chiamata.data.toMap().value(QStringLiteral("inviteePhone")).isNull());
        // Taken as a QString copy because the label disappears with the client's window, while the
        // link is still needed on the accountant's side.
        const QString link = s->findChild<QLabel *>(QStringLiteral("commercialistaLink"))->text();
        s->findChild<QPushButton *>(QStringLiteral("commercialistaCopiaCodice"))->click();
        QCOMPARE(f.fx.device.clipboard->text(), s->findChild<QLabel *>(QStringLiteral("commercialistaCodice"))->text());
        QCOMPARE(snack(), QStringLiteral("Codice copiato: incollalo al commercialista."));

        // The client's window closes before the user changes, so no page of the old user is open
        // during the switch. From here s, errore and the other widget pointers are dead until s is
        // assigned again.
        m_finestra.reset();
        f.entra(f.commercialista);
        s = apri();
        auto *codice = s->findChild<QLineEdit *>(QStringLiteral("commercialistaCodiceRicevuto"));
        // With "?" in front, nothing precedes the query mark and the page answers as if no code
        // had been pasted. The same link followed by "?utm=mail" is accepted below.
        codice->setText(QStringLiteral("?") + link);
        s->findChild<QPushButton *>(QStringLiteral("commercialistaAccetta"))->click();
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("commercialistaAccettaErrore"))->text(),
                 QStringLiteral("Incolla il codice (o il link) che ti ha mandato il tuo cliente."));
        codice->setText(link + QStringLiteral("?utm=mail"));
        QTest::keyClick(codice, Qt::Key_Return);
        // Depth 2 is the root page plus the chat pushed on top of it.
        QVERIFY(vt_test::finche([&] { return m_nav->depth() == 2; }));
        auto *pagina = qobject_cast<VtPage *>(m_nav->top());
        QCOMPARE(pagina->titolo(), f.cliente.nome);
        // The root page underneath must switch as well, so going back does not show the invitation
        // form again.
        QVERIFY(vt_test::finche([&] { return s->vista() == Vista::chatConCliente; }));
    }

    // Each side names the other by the other's role under their name.
    void eachSideNamesTheOther_data()
    {
        QTest::addColumn<bool>("comeCommercialista");
        QTest::addColumn<Vista>("vista");
        QTest::addColumn<QString>("ruolo");
        QTest::newRow("the client sees the accountant")
            << false << Vista::chatConCommercialista << "il tuo commercialista";
        QTest::newRow("the accountant sees the client") << true << Vista::chatConCliente << "il tuo cliente";
    }
    void eachSideNamesTheOther()
    {
        QFETCH(bool, comeCommercialista);
        QFETCH(Vista, vista);
        QFETCH(QString, ruolo);
        auto &f = *m_f;
        // Links the two accounts directly through the backend function, without the pages.
        // f.invita() is evaluated as an argument, so the invitation exists before the claim is
        // made.
        f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                 {{QStringLiteral("token"), f.invita(f.cliente)}});
        f.entra(comeCommercialista ? f.commercialista : f.cliente);
        auto *s = apri();
        QVERIFY(vt_test::finche([&] { return s->vista() == vista; }));
        auto *chat = s->findChild<CommercialistaChatScreen *>();
        QVERIFY(chat);
        const QString altro = comeCommercialista ? f.cliente.nome : f.commercialista.nome;
        QCOMPARE(chat->findChild<QLabel *>(QStringLiteral("chatNome"))->text(), altro);
        QCOMPARE(chat->findChild<QLabel *>(QStringLiteral("chatRuolo"))->text(), ruolo);
    }

    void failedSendKeepsTheText()
    {
        auto &f = *m_f;
        f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                 {{QStringLiteral("token"), f.invita(f.cliente)}});
        f.entra(f.cliente);
        auto *s = apri();
        QVERIFY(vt_test::finche([&] { return s->vista() == Vista::chatConCommercialista; }));
        auto *chat = s->findChild<CommercialistaChatScreen *>();
        auto *campo = chat->findChild<CampoComposizione *>(QStringLiteral("chatCampo"));
        // Makes one commit on vantoro_dm fail; the count of 1 lets the second attempt through. It
        // is set only once the chat is showing, so that a commit made while opening cannot use it
        // up.
        f.fx.store.faults().failWith(FaultInjectingStore::Commit, QStringLiteral("vantoro_dm"),
                                     QStringLiteral("unavailable"), 1);
        // The tags are there for the last checks: they must come back as typed, both in the field
        // after the failure and in the bubble.
        campo->setTesto(QStringLiteral("Ecco le fatture <b>di marzo</b>"));
        QTest::keyClick(campo, Qt::Key_Return);
        QVERIFY(vt_test::finche([&] { return !snack().isEmpty(); }));
        QVERIFY(snack().startsWith(QStringLiteral("Messaggio non inviato.")));
        QCOMPARE(campo->testo(), QStringLiteral("Ecco le fatture <b>di marzo</b>"));
        // A send still marked as running after the failure would leave the chat stuck, so this is
        // checked before the retry.
        QVERIFY(!chat->invioInCorso());
        // The next try goes through and shows as plain text.
        chat->findChild<QAbstractButton *>(QStringLiteral("chatInvia"))->click();
        QVERIFY(vt_test::finche([&] { return chat->messaggi().size() == 1; }));
        QVERIFY(campo->testo().isEmpty());
        vt_test::scorri();
        auto *bolla = chat->findChild<BollaMessaggio *>(QStringLiteral("chatBollaMia"));
        QVERIFY(bolla);
        // QLabel's default AutoText format could render the tags as bold, letting a message
        // control its own formatting.
        QCOMPARE(bolla->etichetta()->textFormat(), Qt::PlainText);
        QCOMPARE(bolla->testo(), QStringLiteral("Ecco le fatture <b>di marzo</b>"));
    }

    void unconfirmedRemovalIsNoSuccess()
    {
        auto &f = *m_f;
        f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                 {{QStringLiteral("token"), f.invita(f.cliente)}});
        f.entra(f.cliente);
        // Registers an answer for this test that raises no error yet says rimosso = false. The
        // page has to read the returned value, since a call that merely completes is no proof of
        // removal.
        f.fx.functionsEngine->registerCallable(QStringLiteral("rimuoviCommercialista"),
                                               [](CallContext, QVariant) -> QCoro::Task<QVariant> {
                                                   co_return QVariantMap{{QStringLiteral("rimosso"), false}};
                                               });
        auto *s = apri();
        QVERIFY(vt_test::finche([&] { return s->vista() == Vista::chatConCommercialista; }));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaRimuovi"))->click();
        QVERIFY(conferma(s));
        QVERIFY(vt_test::finche([&] { return !snack().isEmpty(); }));
        QVERIFY2(snack().startsWith(QStringLiteral("Rimozione non riuscita: il collegamento è ancora attivo.")),
                 qPrintable(snack()));
        // The button is still on screen, so the client remains in the linked view and can try
        // again.
        QVERIFY(s->findChild<QPushButton *>(QStringLiteral("commercialistaRimuovi"))->isVisible());
    }

    void removalByTheClientShowsTheArchive()
    {
        auto &f = *m_f;
        f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                 {{QStringLiteral("token"), f.invita(f.cliente)}});
        f.entra(f.cliente);
        auto *s = apri();
        QVERIFY(vt_test::finche([&] { return s->vista() == Vista::chatConCommercialista; }));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaRimuovi"))->click();
        QVERIFY(conferma(s));
        // Here the fixture's own removal runs, and the page returns to the invitation view without
        // being reopened.
        QVERIFY(vt_test::finche([&] { return s->vista() == Vista::invito; }));
        QCOMPARE(snack(), QStringLiteral("Collegamento rimosso. Puoi invitare un altro commercialista."));
        // The archived chat gets its own wait, as it need not be there at the moment the view
        // changes.
        QVERIFY(vt_test::finche(
            [&] { return s->findChild<QWidget *>(QStringLiteral("commercialistaChatArchiviata")) != nullptr; }));
        auto *archiviata = s->findChild<QWidget *>(QStringLiteral("commercialistaChatArchiviata"));
        QTest::mouseClick(archiviata, Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return m_nav->depth() == 2; }));
        auto *chat = m_nav->top()->findChild<CommercialistaChatScreen *>();
        QVERIFY(chat);
        // The archived chat opens for reading only: the notice must be present and the composer
        // must not exist at all, rather than being just disabled.
        QVERIFY(chat->findChild<QWidget *>(QStringLiteral("chatSoloLettura")));
        QVERIFY(!chat->findChild<CampoComposizione *>());
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output is included below it; without that
// include the meta-object code would be missing at link time.
VT_TEST(PaginaCommercialistaTest)
#include "tst_pagina_commercialista.moc"

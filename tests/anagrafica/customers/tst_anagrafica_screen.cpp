// The customer registry driven as a user would, on the embedded store: add
// by hand and from the register, edit, pick for an invoice, delete, the two
// panes with the first customer selected, and the form's country, VIES and
// completion controls.
#include "customers_support.h"
#include "test_registry.h"

#include "screens/anagrafica/anagrafica_clienti_screen.h"
#include "screens/anagrafica/form_cliente.h"
#include "screens/profilo/cerca_impresa_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "widgets/vt_fab.h"

#include "store/fault_injecting_store.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

using namespace customers_test;

namespace {

QCoro::Task<QVariant> rispondiVies(std::shared_ptr<QVariantMap> risposta, std::shared_ptr<QVariantList> richieste,
                                   QVariant data)
{
    richieste->append(data);
    co_return *risposta;
}

} // namespace

class AnagraficaScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    QString col() const { return m_amb->utente() + QStringLiteral("/clienti_anagrafica"); }
    void cliente(const QString &id, const QString &nome, QVariantMap altro = {})
    {
        altro.insert(QStringLiteral("denominazione"), nome);
        m_amb->fx->store.put(col() + QLatin1Char('/') + id, altro);
    }
    QVariantMap letto(const QString &id) { return m_amb->fx->store.read(col() + QLatin1Char('/') + id).data(); }
    QList<ClienteAnagrafica> salvati()
    {
        return vt_test::await(firstOf(AnagraficaService::instance().streamClienti()));
    }

    AnagraficaClientiScreen *schermo(int larghezza)
    {
        return m_amb->mostra(new AnagraficaClientiScreen(false), larghezza);
    }
    QWidget *riga(QWidget *s, const QString &id) { return rigaCon(s, "clienteId", id); }
    FormCliente *apriNuovo(AnagraficaClientiScreen *s)
    {
        s->findChild<VtFab *>(QStringLiteral("clientiNuovo"))->click();
        if (!finche([&] { return m_amb->nelModale<FormCliente>() != nullptr; }))
            return nullptr;
        return m_amb->nelModale<FormCliente>();
    }
    static QLineEdit *campo(QWidget *f, const char *nome)
    {
        return f->findChild<QLineEdit *>(QString::fromLatin1(nome));
    }
    static void paese(FormCliente *f, const QString &valore)
    {
        auto *c = f->findChild<QComboBox *>(QStringLiteral("clientePaese"));
        const int i = c->findData(valore);
        QVERIFY(i >= 0);
        c->setCurrentIndex(i);
        emit c->activated(i);
    }
    // The VIES answer of the fake callable.
    std::shared_ptr<QVariantList> vies(QVariantMap risposta)
    {
        auto r = std::make_shared<QVariantMap>(std::move(risposta));
        auto richieste = std::make_shared<QVariantList>();
        m_amb->fx->functionsEngine->registerCallable(
            QStringLiteral("verificaVies"),
            [r, richieste](CallContext, QVariant d) { return rispondiVies(r, richieste, d); });
        return richieste;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void aggiungiModificaElimina()
    {
        auto *s = schermo(800);
        QVERIFY(finche([&] { return s->findChild<QWidget *>(QStringLiteral("clientiVuoto")); }));

        // A new customer: "0000000", Italia; Germania turns the code to XXXXXXX.
        auto *f = apriNuovo(s);
        QVERIFY(f);
        QCOMPARE(f->findChild<QLabel *>(QStringLiteral("formClienteTitolo"))->text(), QStringLiteral("Nuovo cliente"));
        QVERIFY(!f->findChild<QPushButton *>(QStringLiteral("clienteEstratto")));
        QCOMPARE(f->campi().codDest, QStringLiteral("0000000"));
        QCOMPARE(f->sceltaPaese(), QStringLiteral("IT"));
        paese(f, QStringLiteral("DE"));
        QCOMPARE(f->campi().codDest, QStringLiteral("XXXXXXX"));
        QVERIFY(f->findChild<QLabel *>(QStringLiteral("clienteNotaEstero"))->isVisibleTo(f));
        QVERIFY(f->findChild<QWidget *>(QStringLiteral("clienteBloccoVies"))->isVisibleTo(f));
        paese(f, QStringLiteral("IT"));
        QCOMPARE(f->campi().codDest, QStringLiteral("0000000"));
        QVERIFY(!f->findChild<QWidget *>(QStringLiteral("clienteBloccoVies"))->isVisibleTo(f));

        // A blank name is refused and nothing is written.
        f->findChild<QPushButton *>(QStringLiteral("clienteSalva"))->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Inserisci la denominazione.")));
        QVERIFY(salvati().isEmpty());

        // "Altro (fuori UE)" needs its code; with CH it saves as CH.
        scrivi(campo(f, "clienteDenominazione"), QStringLiteral("Müller AG"));
        paese(f, QStringLiteral("--"));
        QVERIFY(!f->findChild<QLabel *>(QStringLiteral("clienteNotaEstero"))->isVisibleTo(f));
        f->findChild<QPushButton *>(QStringLiteral("clienteSalva"))->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Scrivi la sigla di due lettere del paese (es. CH).")));
        QVERIFY(salvati().isEmpty());
        scrivi(campo(f, "clienteSigla"), QStringLiteral("ch"));
        QCOMPARE(campo(f, "clienteSigla")->text(), QStringLiteral("CH"));
        QVERIFY(f->findChild<QLabel *>(QStringLiteral("clienteNotaEstero"))->isVisibleTo(f));
        QVERIFY(
            !f->findChild<QWidget *>(QStringLiteral("clienteBloccoVies"))->isVisibleTo(f)); // no VIES outside the EU
        QCOMPARE(f->campi().codDest, QStringLiteral("XXXXXXX"));
        f->findChild<QPushButton *>(QStringLiteral("clienteSalva"))->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Cliente salvato ✓")));
        QVERIFY(!m_amb->modale());
        QVERIFY(finche([&] { return s->mostrati().size() == 1; }));
        const ClienteAnagrafica c = s->mostrati().first();
        QCOMPARE(c.nazione, QStringLiteral("CH"));
        QCOMPARE(c.codiceDestinatario, QStringLiteral("XXXXXXX"));
        QCOMPARE(c.fonte, QStringLiteral("manuale"));
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("clienteNome"))->text(), QStringLiteral("Müller AG"));

        // Edit: a tap opens the stored customer, on "Altro (fuori UE)" with CH.
        tocca(riga(s, c.id));
        QVERIFY(finche([&] { return m_amb->nelModale<FormCliente>() != nullptr; }));
        f = m_amb->nelModale<FormCliente>();
        QCOMPARE(f->findChild<QLabel *>(QStringLiteral("formClienteTitolo"))->text(),
                 QStringLiteral("Modifica cliente"));
        QVERIFY(f->findChild<QPushButton *>(QStringLiteral("clienteEstratto")));
        QCOMPARE(f->sceltaPaese(), QStringLiteral("--"));
        QCOMPARE(campo(f, "clienteSigla")->text(), QStringLiteral("CH"));
        scrivi(campo(f, "clientePec"), QStringLiteral("muller@pec.ch"));
        f->findChild<QPushButton *>(QStringLiteral("clienteSalva"))->click();
        QVERIFY(finche([&] { return letto(c.id).value(QStringLiteral("pec")) == QLatin1String("muller@pec.ch"); }));
        QCOMPARE(letto(c.id).value(QStringLiteral("nazione")).toString(), QStringLiteral("CH"));
        QCOMPARE(salvati().size(), 1);

        // Delete: a refused deletion says why and keeps the customer.
        QVERIFY(finche([&] { return !m_amb->modale() && riga(s, c.id); }));
        m_amb->messaggi()->clearSnackBars();
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit, col(), QStringLiteral("permission-denied"), 1);
        riga(s, c.id)->findChild<QToolButton *>(QStringLiteral("clienteElimina"))->click();
        m_amb->rispondi(QStringLiteral("vtConfermaAzione"));
        QVERIFY(m_amb->vedoInizio(QStringLiteral("Eliminazione non riuscita: ")));
        QVERIFY(m_amb->messaggi()->corrente().contains(QLatin1String("permission-denied")));
        QCOMPARE(salvati().size(), 1);
        m_amb->messaggi()->clearSnackBars();
        riga(s, c.id)->findChild<QToolButton *>(QStringLiteral("clienteElimina"))->click();
        m_amb->rispondi(QStringLiteral("vtConfermaAzione"));
        QVERIFY(m_amb->vedo(QStringLiteral("Cliente eliminato.")));
        QVERIFY(finche([&] { return s->mostrati().isEmpty(); }));
    }

    void scegliePerLaFattura()
    {
        cliente(QStringLiteral("a"), QStringLiteral("Alfa Srl"), {{QStringLiteral("piva"), QStringLiteral("111")}});
        cliente(QStringLiteral("b"), QStringLiteral("Beta Spa"), {{QStringLiteral("fonte"), QStringLiteral("fic")}});
        auto *radice = m_amb->mostra(new QWidget, 1440);
        auto scelto = avvia(AnagraficaClientiScreen::scegli(radice));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        auto *s = qobject_cast<AnagraficaClientiScreen *>(m_amb->nav->top());
        QVERIFY(finche([&] { return s->mostrati().size() == 2; }));
        QVERIFY(!s->duePannelli());
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo"))->text(), QStringLiteral("Scegli cliente"));
        for (const char *assente : {"clienteElimina", "clienteCreaFattura", "clientiCompletaMancanti"})
            QVERIFY2(!s->findChild<QToolButton *>(QString::fromLatin1(assente)), assente);
        QVERIFY(!s->findChild<QPushButton *>(QStringLiteral("clientiDaRegistro")));
        QVERIFY(s->findChild<QToolButton *>(QStringLiteral("clientiImporta")));
        // The imported customer carries the "FiC" badge.
        QVERIFY(riga(s, QStringLiteral("b"))->findChild<QWidget *>(QStringLiteral("clienteBadgeFic")));
        QVERIFY(!riga(s, QStringLiteral("a"))->findChild<QWidget *>(QStringLiteral("clienteBadgeFic")));

        tocca(riga(s, QStringLiteral("a")));
        QVERIFY(finche([&] { return scelto->has_value(); }));
        QVERIFY(**scelto);
        QCOMPARE((**scelto)->id, QStringLiteral("a"));
        QCOMPARE((**scelto)->piva, std::optional<QString>(QStringLiteral("111")));
        QCOMPARE(m_amb->nav->depth(), 1);
    }

    void duePannelliColPrimoScelto()
    {
        cliente(QStringLiteral("a"), QStringLiteral("Alfa Srl"),
                {{QStringLiteral("comune"), QStringLiteral("Milano")}});
        cliente(QStringLiteral("b"), QStringLiteral("Beta Spa"), {{QStringLiteral("comune"), QStringLiteral("Roma")}});
        auto *s = schermo(1440);
        QVERIFY(s->duePannelli());
        QVERIFY(finche([&] { return s->selezionato().has_value(); }));
        QCOMPARE(s->selezionato()->id, QStringLiteral("a"));
        auto estratto = [&] {
            for (auto *w : s->findChildren<QWidget *>())
                if (w->property("schermata") == QLatin1String("EstrattoClienteScreen") && w->isVisible())
                    return w;
            return static_cast<QWidget *>(nullptr);
        };
        QVERIFY(finche([&] { return estratto() != nullptr; }));
        QCOMPARE(estratto()->property("cliente").value<ClienteAnagrafica>().id, QStringLiteral("a"));

        // A tap selects another; a query that hides it keeps it selected.
        tocca(riga(s, QStringLiteral("b")));
        QVERIFY(finche([&] { return s->selezionato()->id == QLatin1String("b"); }));
        QVERIFY(finche([&] {
            return estratto() && estratto()->property("cliente").value<ClienteAnagrafica>().id == QLatin1String("b");
        }));
        QVERIFY(!m_amb->modale());
        scrivi(s->findChild<QLineEdit *>(QStringLiteral("clientiCerca")), QStringLiteral("MILANO "));
        QCOMPARE(s->mostrati().size(), 1);
        scorri();
        QCOMPARE(s->selezionato()->id, QStringLiteral("b"));

        // The statement's edit action opens the form of the selected customer.
        estratto()->findChild<QAbstractButton *>(QStringLiteral("estrattoModifica"))->click();
        QVERIFY(finche([&] { return m_amb->nelModale<FormCliente>() != nullptr; }));
        QCOMPARE(m_amb->nelModale<FormCliente>()->campi().denom, QStringLiteral("Beta Spa"));
        m_amb->modale()->done(QVariant());
        scorri();

        // Deleted elsewhere: the first shown customer takes its place.
        m_amb->fx->store.remove(col() + QStringLiteral("/b"));
        QVERIFY(finche([&] { return s->selezionato() && s->selezionato()->id == QLatin1String("a"); }));
    }

    void creaFattura()
    {
        cliente(
            QStringLiteral("a"), QStringLiteral("Alfa Srl"),
            {{QStringLiteral("piva"), QStringLiteral("111")}, {QStringLiteral("email"), QStringLiteral("a@alfa.it")}});
        auto *s = schermo(800);
        QVERIFY(finche([&] { return riga(s, QStringLiteral("a")); }));
        riga(s, QStringLiteral("a"))->findChild<QToolButton *>(QStringLiteral("clienteCreaFattura"))->click();
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        QCOMPARE(m_amb->nav->top()->property("tipo").toString(), QStringLiteral("fattura"));
        const auto f = m_amb->nav->top()->property("cliente").value<ClienteFattura>();
        QCOMPARE(f.denominazione, QStringLiteral("Alfa Srl"));
        QCOMPARE(f.piva, std::optional<QString>(QStringLiteral("111")));
        QCOMPARE(f.nazione, QStringLiteral("IT"));
    }

    void verificaVies()
    {
        auto *s = schermo(800);
        auto *f = apriNuovo(s);
        QVERIFY(f);
        paese(f, QStringLiteral("FR"));
        // Without a VAT number nothing is asked.
        f->findChild<QPushButton *>(QStringLiteral("clienteVerificaVies"))->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Scrivi prima la P.IVA del cliente.")));

        auto richieste = vies({{QStringLiteral("valido"), true},
                               {QStringLiteral("denominazione"), QStringLiteral("SARL DUPONT")},
                               {QStringLiteral("paese"), QStringLiteral("FR")},
                               {QStringLiteral("partitaIva"), QStringLiteral("12345678901")},
                               {QStringLiteral("verificatoIl"), QStringLiteral("2026-01-15T09:30:00Z")},
                               {QStringLiteral("daCache"), true}});
        scrivi(campo(f, "clientePiva"), QStringLiteral(" 12345678901 "));
        f->findChild<QPushButton *>(QStringLiteral("clienteVerificaVies"))->click();
        QVERIFY(finche([&] { return f->esitoVies().has_value(); }));
        QCOMPARE(richieste->size(), 1);
        QCOMPARE(richieste->first().toMap().value(QStringLiteral("paese")).toString(), QStringLiteral("FR"));
        QCOMPARE(richieste->first().toMap().value(QStringLiteral("partitaIva")).toString(),
                 QStringLiteral("12345678901"));
        auto *testo = f->findChild<QLabel *>(QStringLiteral("clienteEsitoViesTesto"));
        QCOMPARE(testo->text(),
                 QStringLiteral("FR12345678901 è iscritta al VIES: puoi fatturare non imponibile (N3.2)."));
        QCOMPARE(f->findChild<QLabel *>(QStringLiteral("clienteEsitoViesData"))->text(),
                 QStringLiteral("Verificata il 15/01/2026 10:30 (verifica salvata)"));
        QCOMPARE(f->campi().denom, QStringLiteral("SARL DUPONT")); // an empty name takes the registered one

        // Any edit of the number drops the result.
        QTest::keyClicks(campo(f, "clientePiva"), QStringLiteral("2"));
        QVERIFY(!f->esitoVies());
        QVERIFY(!f->findChild<QWidget *>(QStringLiteral("clienteEsitoVies"))->isVisibleTo(f));

        // A typed name is never overwritten; a change of country drops the result.
        scrivi(campo(f, "clienteDenominazione"), QStringLiteral("Dupont"));
        f->findChild<QPushButton *>(QStringLiteral("clienteVerificaVies"))->click();
        QVERIFY(finche([&] { return f->esitoVies().has_value(); }));
        QCOMPARE(f->campi().denom, QStringLiteral("Dupont"));
        paese(f, QStringLiteral("BE"));
        QVERIFY(!f->esitoVies());
    }

    void completaDallaPiva()
    {
        m_amb->registro->imprese.insert(
            QStringLiteral("01234567890"),
            {{QStringLiteral("companyName"), QStringLiteral("ROSSI SRL")},
             {QStringLiteral("taxCode"), QStringLiteral("01234567890")},
             {QStringLiteral("pec"), QStringLiteral("rossi@pec.it")},
             {QStringLiteral("sdiCode"), QStringLiteral("ABC1234")},
             {QStringLiteral("address"),
              QVariantMap{{QStringLiteral("registeredOffice"),
                           QVariantMap{{QStringLiteral("town"), QStringLiteral("Milano")},
                                       {QStringLiteral("province"), QStringLiteral("MI")}}}}}});
        auto *s = schermo(800);
        auto *f = apriNuovo(s);
        QVERIFY(f);
        auto *completa = f->findChild<QPushButton *>(QStringLiteral("clienteCompleta"));
        completa->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Scrivi prima la P.IVA del cliente.")));
        m_amb->messaggi()->clearSnackBars();

        scrivi(campo(f, "clientePiva"), QStringLiteral("01234567890"));
        scrivi(campo(f, "clientePec"), QStringLiteral("mia@pec.it"));
        completa->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Recuperati: denominazione, codice fiscale, comune, provincia, codice SDI. "
                                           "Controlla e salva.")));
        QCOMPARE(f->campi().pec, QStringLiteral("mia@pec.it"));
        QCOMPARE(f->campi().codDest, QStringLiteral("ABC1234"));
        QVERIFY(completa->isEnabled());
        m_amb->messaggi()->clearSnackBars();
        completa->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Era già tutto compilato: niente da aggiungere.")));
        m_amb->messaggi()->clearSnackBars();

        // A foreign customer is sent to the VIES check, with no lookup.
        const int richieste = m_amb->registro->richieste.size();
        paese(f, QStringLiteral("DE"));
        completa->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Questo cerca nel registro imprese italiano. Per un cliente Germania usa la "
                                           "verifica VIES qui sotto.")));
        QCOMPARE(m_amb->registro->richieste.size(), richieste);
        QVERIFY(salvati().isEmpty()); // nothing written before "Salva cliente"
    }

    void daRegistroSenzaSalvareNonScriveNulla()
    {
        auto *s = schermo(800);
        QVERIFY(finche([&] { return s->findChild<QPushButton *>(QStringLiteral("clientiDaRegistro")); }));
        s->findChild<QPushButton *>(QStringLiteral("clientiDaRegistro"))->click();
        QVERIFY(finche([&] {
            return qobject_cast<CercaImpresaScreen *>(m_amb->nav->top()) ||
                   m_amb->nav->top()->findChild<CercaImpresaScreen *>();
        }));
        m_amb->nav->pop();
        scorri();
        QVERIFY(!m_amb->modale());
        QVERIFY(salvati().isEmpty());
    }

    void completaMancantiDallaBarra()
    {
        cliente(QStringLiteral("a"), QStringLiteral("Alfa"), {{QStringLiteral("piva"), QStringLiteral("111")}});
        m_amb->registro->imprese.insert(QStringLiteral("111"), {{QStringLiteral("pec"), QStringLiteral("a@pec.it")}});
        auto *s = schermo(800);
        auto *azione = s->findChild<QToolButton *>(QStringLiteral("clientiCompletaMancanti"));
        azione->click();
        QVERIFY(finche([&] { return m_amb->nelModale<QPushButton>(QStringLiteral("vtConfermaAzione")); }));
        QCOMPARE(m_amb->nelModale<QPushButton>(QStringLiteral("vtConfermaAzione"))->text(), QStringLiteral("Completa"));
        m_amb->rispondi(QStringLiteral("vtConfermaAzione"));
        QVERIFY(finche(
            [&] { return letto(QStringLiteral("a")).value(QStringLiteral("pec")) == QLatin1String("a@pec.it"); }));
        QVERIFY(finche([&] {
            auto *m = m_amb->modale();
            if (!m)
                return false;
            const QList<QLabel *> etichette = m->findChildren<QLabel *>();
            return std::any_of(etichette.cbegin(), etichette.cend(), [](QLabel *l) {
                return l->text() ==
                       QLatin1String("Aggiornato 1 cliente.\nPEC trovate: 1.\nTutti trovati nei registri.");
            });
        }));
        QVERIFY(!azione->isVisible() || azione->isEnabled());

        // Now every customer with a VAT number has a PEC.
        m_amb->modale()->done(QVariant());
        scorri();
        azione->click();
        QVERIFY(m_amb->vedo(QStringLiteral("Tutti i clienti con P.IVA hanno già la PEC.")));
    }
};

VT_TEST(AnagraficaScreenTest)
#include "tst_anagrafica_screen.moc"

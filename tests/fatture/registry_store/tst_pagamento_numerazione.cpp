// Payment settings, preferences and the numbering counters.
#include "ambiente.h"

#include "services/anagrafica/anagrafica_service.h"
#include "test_registry.h"

#include "platform/clock.h"

namespace {

AnagraficaService &svcPagamentoNumerazione()
{
    return AnagraficaService::instance();
}

// Flattens the accounts into one string so that a single comparison covers their number, order and
// fields, as in "a|||IT1|" for an account with just an id and an IBAN. The trailing * marks the
// default. The account type is not included, so tests see it through the stored metodo instead. An
// empty list gives an empty string.
QString descrivi(const QList<ContoPagamento> &conti)
{
    QStringList out;
    // The arg() overload with several strings fills the places in one pass, so a percent sign
    // inside a value is not taken for another placeholder.
    for (const auto &c : conti)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(c.id, c.etichetta, c.intestatario, c.iban, c.predefinito ? "*" : "");
    return out.join(QStringLiteral(" ; "));
}

// The holder is derived from the id, so a stored beneficiario of "Titolare a" shows which account
// it was copied from. The label stays empty.
ContoPagamento conto(const QString &id, TipoConto tipo, const QString &iban, bool predefinito = false)
{
    ContoPagamento c;
    c.id = id;
    c.tipo = tipo;
    c.iban = iban;
    c.intestatario = QStringLiteral("Titolare ") + id;
    c.predefinito = predefinito;
    return c;
}

const QString kPagamento = QStringLiteral("meta/pagamento");

} // namespace

// Time is fixed as well as storage: some numbering calls take no year and use the current one, and
// a transaction's retry waits on the clock. Tests store documents through env, call the service,
// then read the documents back.
class PagamentoNumerazioneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> env;
    // Owned here, while Clock keeps just the raw pointer given to setInstance(); it must stay
    // alive for as long as it is installed.
    std::unique_ptr<ManualClock> clock;

private slots:
    void init()
    {
        // The year 2025 is what ties impostaProgressivo() and ultimoProgressivo() to the
        // meta/fatture_2025 document in the tests below.
        clock = std::make_unique<ManualClock>(QDateTime(QDate(2025, 6, 10), QTime(9, 0)));
        // Installed before the environment is built, so that anything reading the time during its
        // construction already gets the fixed date.
        Clock::setInstance(clock.get());
        env = std::make_unique<Ambiente>();
    }
    void cleanup()
    {
        // Teardown runs in reverse order: the environment goes while the clock is still installed,
        // then the clock is uninstalled, then destroyed. Destroying it earlier would leave Clock
        // with a dangling pointer.
        env.reset();
        Clock::setInstance(nullptr);
        clock.reset();
    }

    // ---- payment accounts --------------------------------------------------

    void conti_data()
    {
        QTest::addColumn<QVariant>("documento"); // invalid: no document
        QTest::addColumn<QString>("attesi");
        QTest::newRow("no document, no account") << QVariant() << QString();
        // The older layout holds a single account in top-level fields. When there is no conti key,
        // conti() builds one account from them, with a fixed id and label and marked as default.
        QTest::newRow("legacy IBAN without holder")
            << QVariant(QVariantMap{{"iban", "IT60X0542811101000000123456"}, {"beneficiario", ""}})
            << QStringLiteral("principale|Conto principale||IT60X0542811101000000123456|*");
        // Either the IBAN or the holder is enough to build the legacy account.
        QTest::newRow("legacy holder without IBAN") << QVariant(QVariantMap{{"beneficiario", "Mario Rossi"}})
                                                    << QStringLiteral("principale|Conto principale|Mario Rossi||*");
        // A payment method alone doesn't make an account: with an empty IBAN and no holder the
        // list stays empty.
        QTest::newRow("legacy fields both empty")
            << QVariant(QVariantMap{{"iban", ""}, {"metodo", "MP05"}}) << QString();
        // Once a conti list exists it wins over the top-level IBAN. The 1 and the "x" are dropped,
        // missing texts read as empty, and no default is marked: conti() returns the flags as
        // stored.
        QTest::newRow("stored list, entries that are not maps skipped")
            << QVariant(QVariantMap{{"conti", QVariantList{1, QVariantMap{{"id", "a"}, {"iban", "IT1"}}, "x"}},
                                    {"iban", "ITVECCHIO"}})
            << QStringLiteral("a|||IT1|");
        QTest::newRow("a stored empty list is final: no legacy account")
            << QVariant(QVariantMap{{"conti", QVariantList{}}, {"iban", "IT60X0542811101000000123456"}}) << QString();
    }
    void conti()
    {
        QFETCH(QVariant, documento);
        QFETCH(QString, attesi);
        // Skipping the write keeps "no document" distinct from a document with no fields.
        if (documento.isValid())
            env->put(kPagamento, documento.toMap());
        QCOMPARE(descrivi(vt_test::await(svcPagamentoNumerazione().conti())), attesi);
    }

    // Bad entries inside the list are skipped, but a conti value that isn't a list at all is an
    // error. It doesn't fall back to the legacy fields.
    void contiNonLista()
    {
        env->put(kPagamento, {{"conti", "nessuno"}});
        QCOMPARE(codiceErrore(svcPagamentoNumerazione().conti()), QStringLiteral("type-error"));
    }

    // Covers the three outcomes in turn: no account gives no value, a marked account wins even
    // when it isn't first, and without any mark the first one is used.
    void contoPredefinito()
    {
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().contoPredefinito()));
        env->put(kPagamento, {{"conti", QVariantList{conto("a", TipoConto::iban, "IT1").toMap(),
                                                     conto("b", TipoConto::visa, "", true).toMap()}}});
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().contoPredefinito())->id, QStringLiteral("b"));
        // The same two accounts with the mark removed from b, so the choice moves from b to a.
        env->put(kPagamento, {{"conti", QVariantList{conto("a", TipoConto::iban, "IT1").toMap(),
                                                     conto("b", TipoConto::visa, "").toMap()}}});
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().contoPredefinito())->id, QStringLiteral("a"));
    }

    // The metodo and iban columns are the top-level fields that salvaConti() derives from the
    // default account, after it has settled which account that is.
    void salvaConti_data()
    {
        QTest::addColumn<QList<ContoPagamento>>("lista");
        QTest::addColumn<QString>("attesi");
        QTest::addColumn<QString>("metodo");
        QTest::addColumn<QString>("iban");
        // With a as the default, an IBAN account, the method is MP05 and its IBAN is copied to the
        // top level.
        QTest::newRow("none marked: the first becomes the default")
            << QList<ContoPagamento>{conto("a", TipoConto::iban, "IT1"), conto("b", TipoConto::visa, "")}
            << QStringLiteral("a||Titolare a|IT1|* ; b||Titolare b||") << "MP05"
            << "IT1";
        // The mark on b is removed. The top-level IBAN is empty because it comes from the default
        // account a, a card, and is not taken from b's IT2.
        QTest::newRow("two marked: only the first stays default, a card gives MP08")
            << QList<ContoPagamento>{conto("a", TipoConto::mastercard, "", true),
                                     conto("b", TipoConto::iban, "IT2", true)}
            << QStringLiteral("a||Titolare a||* ; b||Titolare b|IT2|") << "MP08"
            << "";
    }
    void salvaConti()
    {
        QFETCH(QList<ContoPagamento>, lista);
        QFETCH(QString, attesi);
        QFETCH(QString, metodo);
        QFETCH(QString, iban);
        // An unrelated field stored beforehand, to show below that saving accounts merges into the
        // document and leaves the payment terms alone.
        env->put(kPagamento, {{"termine", "30gg"}});
        vt_test::await(svcPagamentoNumerazione().salvaConti(lista));
        QCOMPARE(descrivi(vt_test::await(svcPagamentoNumerazione().conti())), attesi);
        const DocumentSnapshot d = env->read(kPagamento);
        QCOMPARE(d.get(QStringLiteral("metodo")).toString(), metodo);
        QCOMPARE(d.get(QStringLiteral("iban")).toString(), iban);
        // Account a ends up as the default in both rows, so the expected holder needs no column of
        // its own.
        QCOMPARE(d.get(QStringLiteral("beneficiario")).toString(), QStringLiteral("Titolare a"));
        QCOMPARE(d.get(QStringLiteral("termine")).toString(), QStringLiteral("30gg"));
        QVERIFY(d.contains(QStringLiteral("updatedAt")));
    }

    // Deleting every account leaves the top-level fields but does not bring
    // the legacy "Conto principale" back.
    void eliminareTuttiIConti()
    {
        vt_test::await(
            svcPagamentoNumerazione().salvaConti({conto("a", TipoConto::iban, "IT60X0542811101000000123456")}));
        // With an empty list there is no default account to derive the top-level fields from, so
        // the IBAN written by the first save remains.
        vt_test::await(svcPagamentoNumerazione().salvaConti({}));
        const DocumentSnapshot d = env->read(kPagamento);
        QCOMPARE(d.get(QStringLiteral("conti")).toList().size(), 0);
        QCOMPARE(d.get(QStringLiteral("iban")).toString(), QStringLiteral("IT60X0542811101000000123456"));
        // The IBAN still stored would be enough to build a legacy account. The presence of the
        // conti key, even with an empty list, is what prevents it.
        QVERIFY(vt_test::await(svcPagamentoNumerazione().conti()).isEmpty());
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().contoPredefinito()));
    }

    void datiPagamento()
    {
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().datiPagamento()));
        // Stored first to prove that salvaDatiPagamento() keeps the account list, the reverse of
        // what salvaConti() does for termine.
        env->put(kPagamento, {{"conti", QVariantList{QVariantMap{{"id", "a"}}}}});
        // The IBAN and holder are trimmed at the ends, the blank inside the IBAN stays, and the
        // payment terms are stored exactly as given.
        vt_test::await(
            svcPagamentoNumerazione().salvaDatiPagamento(QStringLiteral("MP05"), QStringLiteral("  IT60 X054 "),
                                                         QStringLiteral(" Mario "), QStringLiteral(" 30gg ")));
        const QVariantMap m = *vt_test::await(svcPagamentoNumerazione().datiPagamento());
        QCOMPARE(m.value("metodo").toString(), QStringLiteral("MP05"));
        QCOMPARE(m.value("iban").toString(), QStringLiteral("IT60 X054"));
        QCOMPARE(m.value("beneficiario").toString(), QStringLiteral("Mario"));
        QCOMPARE(m.value("termine").toString(), QStringLiteral(" 30gg "));
        QCOMPARE(m.value("conti").toList().size(), 1);
    }

    void attivitaDefault()
    {
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().attivitaDefault()));
        // A blank value is ignored without an error, and the preferences document isn't created.
        vt_test::await(svcPagamentoNumerazione().setAttivitaDefault(QStringLiteral("   ")));
        QVERIFY(!env->read(QStringLiteral("meta/preferenze")).exists());
        vt_test::await(svcPagamentoNumerazione().setAttivitaDefault(QStringLiteral(" consulenza ")));
        QCOMPARE(env->read(QStringLiteral("meta/preferenze")).get(QStringLiteral("attivitaDefault")).toString(),
                 QStringLiteral("consulenza"));
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().attivitaDefault()),
                 std::optional<QString>(QStringLiteral("consulenza")));
        // Written directly, since the setter would never store blanks. The getter treats them as
        // no preference.
        env->put(QStringLiteral("meta/preferenze"), {{"attivitaDefault", "  "}});
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().attivitaDefault()));
    }

    // Reads without a user give empty results and writes are refused. The data is stored before
    // signing out, so the empty answers come from the missing user.
    void pagamentoSenzaUtente()
    {
        env->put(kPagamento, {{"iban", "IT1"}});
        env->esci();
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().datiPagamento()));
        QVERIFY(vt_test::await(svcPagamentoNumerazione().conti()).isEmpty());
        QVERIFY(!vt_test::await(svcPagamentoNumerazione().attivitaDefault()));
        QCOMPARE(codiceErrore(svcPagamentoNumerazione().salvaConti({})), QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcPagamentoNumerazione().salvaDatiPagamento("MP05", "IT2", "", "")),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcPagamentoNumerazione().setAttivitaDefault(QStringLiteral("x"))),
                 QStringLiteral("unauthenticated"));
        // Compares the whole document, so a refused write that still added a field such as
        // updatedAt would be noticed.
        QCOMPARE(env->read(kPagamento).data(), (QVariantMap{{"iban", "IT1"}}));
    }

    // ---- numbering -----------------------------------------------------------

    void nienteSalvato()
    {
        // Proposing a number doesn't take it: the reservation that follows still gets 1, and the
        // proposal moves to 2 only after that.
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2025, QStringLiteral("fatture"))), 1);
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().riservaNumero(0, 2025, QStringLiteral("fatture"))), 1);
        const DocumentSnapshot d = env->read(QStringLiteral("meta/fatture_2025"));
        QCOMPARE(d.get(QStringLiteral("progressivo")).toLongLong(), 1);
        QCOMPARE(d.get(QStringLiteral("anno")).toLongLong(), 2025);
        QVERIFY(d.contains(QStringLiteral("updatedAt")));
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2025, QStringLiteral("fatture"))), 2);
    }

    // The counter stands at 12 in every row. The result is the larger of counter plus one and the
    // typed number: 5 gives 13, 20 gives 20. A typed 0 means no request.
    void riserva_data()
    {
        QTest::addColumn<int>("minimo");
        QTest::addColumn<int>("atteso");
        QTest::newRow("typed number below the counter: the next free one") << 5 << 13;
        QTest::newRow("typed number above: taken, the counter moves to it") << 20 << 20;
        QTest::newRow("typed number equal to the next") << 13 << 13;
        QTest::newRow("nothing typed") << 0 << 13;
    }
    void riserva()
    {
        QFETCH(int, minimo);
        QFETCH(int, atteso);
        // The document name is made of the kind of document and the year, so each pair has its own
        // counter.
        env->put(QStringLiteral("meta/note_credito_2025"), {{"progressivo", 12}, {"anno", 2025}});
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().riservaNumero(minimo, 2025, QStringLiteral("note_credito"))),
                 atteso);
        // The stored counter equals the number just returned, so after jumping to 20 the numbers
        // in between are skipped.
        QCOMPARE(env->read(QStringLiteral("meta/note_credito_2025")).get(QStringLiteral("progressivo")).toInt(),
                 atteso);
    }

    void contatoreLegacy()
    {
        // An older counter without a year. It serves as the starting point for a year that has no
        // document of its own, which is why 2025 and 2031 both propose 41.
        env->put(QStringLiteral("meta/fatture"), {{"progressivo", 40}});
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2025, QStringLiteral("fatture"))), 41);
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2031, QStringLiteral("fatture"))), 41);
        // The reservation starts from the legacy value but writes to the document of the year; the
        // legacy counter stays at 40.
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().riservaNumero(0, 2025, QStringLiteral("fatture"))), 41);
        QCOMPARE(env->read(QStringLiteral("meta/fatture_2025")).get(QStringLiteral("progressivo")).toInt(), 41);
        QCOMPARE(env->read(QStringLiteral("meta/fatture")).get(QStringLiteral("progressivo")).toInt(), 40);
        // Takes the year from the clock, so it finds the new 2025 document with 41 rather than the
        // legacy 40.
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().ultimoProgressivo(QStringLiteral("fatture"))), 41);

        // A legacy counter of another year does not count.
        env->put(QStringLiteral("meta/proforma"), {{"progressivo", 9}, {"anno", 2024}});
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2025, QStringLiteral("proforma"))), 1);
        // The same legacy document does count for the year it names: 9 plus one is 10.
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2024, QStringLiteral("proforma"))),
                 10);
    }

    // The anno field decides, not the document's name. A counter of 30 marked 2024 is ignored for
    // 2025, so numbering starts at 1 and the reservation writes the right year back.
    void annoDiversoNelDocumento()
    {
        env->put(QStringLiteral("meta/preventivi_2025"), {{"progressivo", 30}, {"anno", 2024}});
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().riservaNumero(0, 2025, QStringLiteral("preventivi"))), 1);
        QCOMPARE(env->read(QStringLiteral("meta/preventivi_2025")).get(QStringLiteral("anno")).toInt(), 2025);
    }

    // The value set is the last number used, not the next one, so 0 is valid and makes the next
    // proposal 1. No year is passed; the fixed clock supplies 2025.
    void impostaProgressivo()
    {
        vt_test::await(svcPagamentoNumerazione().impostaProgressivo(0, QStringLiteral("fatture")));
        QCOMPARE(env->read(QStringLiteral("meta/fatture_2025")).get(QStringLiteral("progressivo")).toInt(), 0);
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2025, QStringLiteral("fatture"))), 1);
        vt_test::await(svcPagamentoNumerazione().impostaProgressivo(57, QStringLiteral("fatture")));
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().ultimoProgressivo(QStringLiteral("fatture"))), 57);
    }

    // Another client reserves between this reservation's read and its
    // commit: the transaction reads again and takes the following number.
    void prenotazioneConcorrente()
    {
        env->put(QStringLiteral("meta/fatture_2025"), {{"progressivo", 12}, {"anno", 2025}});
        const QString percorso = env->percorso(QStringLiteral("meta/fatture_2025"));
        StoreFixture *store = &env->store;
        int tentativi = 0;
        env->store.setTransactionHook([&](int attempt) {
            tentativi = attempt;
            // Interferes on the first attempt alone. Writing on each attempt would make every
            // commit conflict.
            if (attempt == 1)
                store->put(percorso, {{"progressivo", 13}, {"anno", 2025}});
        });
        // Not awaited yet: the first attempt already runs inside this call, and the retry then
        // waits for the clock.
        auto riservato = svcPagamentoNumerazione().riservaNumero(0, 2025, QStringLiteral("fatture"));
        QCOMPARE(tentativi, 1);
        // The manual clock moves only when told to, so it has to advance before the await for the
        // second attempt to start.
        clock->advance(10); // the short wait before the second attempt
        // The second read finds the other client's 13, so the result is 14; keeping the first
        // read's 12 would have handed out 13 twice.
        QCOMPARE(vt_test::await(std::move(riservato)), 14);
        QCOMPARE(tentativi, 2);
        // The hook captures local variables by reference, so it must be removed before they go out
        // of scope.
        env->store.setTransactionHook({});
    }

    // Both reservations start before either is awaited. Whichever is first, one gets 13 and the
    // other 14: the typed 13 is a minimum and doesn't entitle the second call to that exact
    // number.
    void dueRiservazioniInsieme()
    {
        env->put(QStringLiteral("meta/fatture_2025"), {{"progressivo", 12}, {"anno", 2025}});
        auto a = svcPagamentoNumerazione().riservaNumero(0, 2025, QStringLiteral("fatture"));
        auto b = svcPagamentoNumerazione().riservaNumero(13, 2025, QStringLiteral("fatture"));
        const int na = vt_test::await(std::move(a));
        const int nb = vt_test::await(std::move(b));
        QVERIFY2(na != nb, qPrintable(QStringLiteral("%1 e %2").arg(na).arg(nb)));
        // Compared as a set because the order in which the two reservations finish is not part of
        // the rule.
        QCOMPARE(QSet<int>({na, nb}), QSet<int>({13, 14}));
        QCOMPARE(env->read(QStringLiteral("meta/fatture_2025")).get(QStringLiteral("progressivo")).toInt(), 14);
    }

    // Without a user the stored 12 is not visible: the last number reads as 0 and the proposal as
    // 1. That proposal is no reservation, and the calls that would change the counter are refused.
    void contatoriSenzaUtente()
    {
        env->put(QStringLiteral("meta/fatture_2025"), {{"progressivo", 12}, {"anno", 2025}});
        env->esci();
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().ultimoProgressivo(QStringLiteral("fatture"))), 0);
        QCOMPARE(vt_test::await(svcPagamentoNumerazione().prossimoNumeroProposto(2025, QStringLiteral("fatture"))), 1);
        QCOMPARE(codiceErrore(svcPagamentoNumerazione().riservaNumero(5, 2025, QStringLiteral("fatture"))),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(codiceErrore(svcPagamentoNumerazione().impostaProgressivo(3, QStringLiteral("fatture"))),
                 QStringLiteral("unauthenticated"));
        QCOMPARE(env->read(QStringLiteral("meta/fatture_2025")).get(QStringLiteral("progressivo")).toInt(), 12);
    }
};

VT_TEST(PagamentoNumerazioneTest)
#include "tst_pagamento_numerazione.moc"

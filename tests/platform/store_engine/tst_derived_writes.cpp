// Writes derived inside the commit of the documents they follow: a copy per
// followed document, counters of a summary and a group document rewritten
// from its own stored state, kept right by every kind of
// write (single, merge, update, delete, batch, transaction), and left
// untouched by a write that fails, whether the commit itself fails or a
// read the derivation needs.
#include "store_fixture.h"
#include "test_registry.h"

#include "store/derived_writes.h"
#include "store/document_store.h"
#include "store/fault_injecting_store.h"

#include <QTest>

#include <functional>

namespace {

// Key under which the first derivation is registered; initTestCase and cleanupTestCase must use
// the same one, or the derivation stays registered after this class.
const QString kDerivatiNome = QStringLiteral("prova-derivati");

// Ends with a slash because callers append the collection name directly.
QString derivatiBase()
{
    return QStringLiteral("users/utente-test/");
}

// users/utente-test/fonti/{id} -> copie/{id} {n}, and somma/totale {n, documenti}.
derived_writes::Derived derivatiDeriva(const QList<derived_writes::Change> &cambi)
{
    // Handles all the changes of one call together: copies are written outright, while the summary
    // gets increments, so it never has to be read here.
    derived_writes::Derived out;
    for (const auto &c : cambi) {
        const QString id = c.path.section(QLatin1Char('/'), -1);
        WriteOp op;
        op.path = derivatiBase() + QStringLiteral("copie/") + id;
        // A deleted source counts as 0, so the subtraction below takes its old value out of the
        // total.
        const qint64 n = c.after ? c.after->value(QStringLiteral("n")).toLongLong() : 0;
        if (c.after) {
            op.kind = WriteOp::Kind::Set;
            op.data = {{QStringLiteral("n"), n}};
        } else {
            op.kind = WriteOp::Kind::Delete;
        }
        out.writes << op;
        auto &somma = out.counters[derivatiBase() + QStringLiteral("somma/totale")];
        // Adds the difference, not the new value: n going from 5 to 50 adds 45 and leaves
        // documenti alone, a new source with 5 adds 5 and 1, and deleting it adds -5 and -1.
        // Several changes in one call add up in the same entry.
        somma[QStringLiteral("n")] += n - (c.before ? c.before->value(QStringLiteral("n")).toLongLong() : 0);
        somma[QStringLiteral("documenti")] += int(c.after.has_value()) - int(c.before.has_value());
    }
    return out;
}

// users/utente-test/gruppi/{pari|dispari} {membri}: the ids of the sources
// whose n is even or odd, sorted; made from the group's stored list.
const QString kGruppiNome = QStringLiteral("prova-gruppi");

// Returns an empty path for a document that does not exist, which callers take as "no group". A
// missing n reads as 0 and so falls in pari; a negative odd n has remainder -1, still non-zero,
// and falls in dispari.
QString gruppoDi(const std::optional<QVariantMap> &d)
{
    if (!d)
        return {};
    return derivatiBase() + (d->value(QStringLiteral("n")).toLongLong() % 2 ? QStringLiteral("gruppi/dispari")
                                                                            : QStringLiteral("gruppi/pari"));
}

// Lists the group documents that gruppiDeriva needs to have read. Both sides of a change matter,
// since a source going from 7 to 70 leaves dispari and enters pari. The same path can appear
// twice, as when 5 becomes 7.
QStringList gruppiLetti(const QList<derived_writes::Change> &cambi)
{
    QStringList out;
    for (const auto &c : cambi)
        for (const auto &d : {c.before, c.after})
            if (const QString g = gruppoDi(d); !g.isEmpty())
                out << g;
    return out;
}

derived_writes::Derived gruppiDeriva(const QList<derived_writes::Change> &cambi, const derived_writes::Read &letti)
{
    // Starts from the stored lists, taking a group document that does not exist yet as an empty
    // list.
    QHash<QString, QStringList> membri;
    for (auto it = letti.cbegin(); it != letti.cend(); ++it)
        membri.insert(it.key(),
                      it.value() ? it.value()->value(QStringLiteral("membri")).toStringList() : QStringList());
    for (const auto &c : cambi) {
        const QString id = c.path.section(QLatin1Char('/'), -1);
        // Removal comes before insertion, so a source that stays in its group (5 to 7) ends up
        // listed once instead of twice.
        if (const QString g = gruppoDi(c.before); !g.isEmpty())
            membri[g].removeAll(id);
        if (const QString g = gruppoDi(c.after); !g.isEmpty())
            membri[g] << id;
    }
    derived_writes::Derived out;
    for (auto it = membri.begin(); it != membri.end(); ++it) {
        // Keeps the stored list independent of the order of the writes, as confronta compares it
        // element by element. A group left without members is still written, with an empty list.
        it->sort();
        WriteOp op;
        op.kind = WriteOp::Kind::Set;
        op.path = it.key();
        QVariantList lista;
        for (const QString &id : std::as_const(*it))
            lista << id;
        op.data = {{QStringLiteral("membri"), lista}};
        out.writes << op;
    }
    return out;
}

// Moves a source: b receives a's n plus 100 and a is deleted, so one commit carries both a
// creation and a deletion. The parameters are taken by value because the coroutine uses them after
// suspending, when a caller's references might be gone.
QCoro::Task<QVariant> derivatiTransazione(Transaction tx, DocumentReference a, DocumentReference b)
{
    const DocumentSnapshot d = co_await tx.get(a);
    tx.set(b, {{QStringLiteral("n"), d.get(QStringLiteral("n")).toLongLong() + 100}});
    tx.remove(a);
    co_return QVariant();
}

} // namespace

class DerivedWritesTest : public QObject {
    Q_OBJECT

    DocumentReference fonte(StoreFixture &fx, const QString &id)
    {
        return fx.store().doc(derivatiBase() + "fonti/" + id);
    }

    // The copies and the summary as a full recomputation from the sources.
    void confronta(StoreFixture &fx)
    {
        // Works from the sources as stored now, so it can follow any write, failed ones included.
        // The size check catches copies left behind by deleted sources, which the loop over the
        // sources would not visit.
        const auto fonti = vt_test::await(fx.admin().collection(derivatiBase() + "fonti").get()).docs;
        const auto copie = vt_test::await(fx.admin().collection(derivatiBase() + "copie").get()).docs;
        QCOMPARE(copie.size(), fonti.size());
        qint64 n = 0;
        for (const auto &d : fonti) {
            n += d.get("n").toLongLong();
            QCOMPARE(fx.read(derivatiBase() + "copie/" + d.id()).get("n").toLongLong(), d.get("n").toLongLong());
        }
        const DocumentSnapshot somma = fx.read(derivatiBase() + "somma/totale");
        QCOMPARE(somma.get("n").toLongLong(), n);
        QCOMPARE(somma.get("documenti").toLongLong(), qint64(fonti.size()));
        QStringList pari, dispari;
        for (const auto &d : fonti)
            (d.get("n").toLongLong() % 2 ? dispari : pari) << d.id();
        // A group no source has entered may have no document at all; it must then read as an empty
        // list.
        QCOMPARE(fx.read(derivatiBase() + "gruppi/pari").get("membri").toStringList(), pari);
        QCOMPARE(fx.read(derivatiBase() + "gruppi/dispari").get("membri").toStringList(), dispari);
    }

private slots:
    void initTestCase()
    {
        // Three slashes means a document directly in fonti, such as users/utente-test/fonti/a;
        // anything nested deeper is not followed. The derived documents lie outside fonti, so they
        // do not match either.
        derived_writes::add(kDerivatiNome, {[](const QString &p) {
                                                return p.startsWith(derivatiBase() + "fonti/") && p.count('/') == 3;
                                            },
                                            &derivatiDeriva});
        derived_writes::Derivation gruppi;
        gruppi.follows = [](const QString &p) { return p.startsWith(derivatiBase() + "fonti/") && p.count('/') == 3; };
        // The two-step form: prepare names the documents to read, and the function it returns
        // builds the writes from what was read. That function holds its own copy of cambi because
        // it runs after prepare has returned.
        gruppi.prepare = [](const QList<derived_writes::Change> &cambi) {
            return derived_writes::Prepared{
                gruppiLetti(cambi), [cambi](const derived_writes::Read &letti) { return gruppiDeriva(cambi, letti); }};
        };
        derived_writes::add(kGruppiNome, gruppi);
    }
    void cleanupTestCase()
    {
        derived_writes::remove(kDerivatiNome);
        derived_writes::remove(kGruppiNome);
    }

    void ogniScritturaPortaISuoiDerivati_data()
    {
        QTest::addColumn<QString>("scrittura");
        QTest::addColumn<QString>("guasto"); // empty, or the operation that fails
        QTest::addColumn<QString>("codice");
        for (const char *s : {"set", "merge", "update", "delete", "batch", "transaction"})
            QTest::newRow(s) << s << ""
                             << "ok";
        QTest::newRow("update of a missing document") << "update-missing"
                                                      << ""
                                                      << "not-found";
        QTest::newRow("commit failing") << "batch"
                                        << "commit"
                                        << "unavailable";
        QTest::newRow("derivation read failing") << "merge"
                                                 << "get"
                                                 << "unavailable";
        QTest::newRow("transaction commit failing") << "transaction"
                                                    << "commit"
                                                    << "unavailable";
    }
    void ogniScritturaPortaISuoiDerivati()
    {
        QFETCH(QString, scrittura);
        QFETCH(QString, guasto);
        QFETCH(QString, codice);
        StoreFixture fx;
        vt_test::await(fonte(fx, "a").set({{"n", 5}}));
        vt_test::await(fonte(fx, "b").set({{"n", 7}, {"x", "y"}}));
        confronta(fx);
        // Set after the two sources are stored, so the fault meets just the write under test. The
        // empty prefix covers all paths.
        if (!guasto.isEmpty())
            fx.faults().failWith(guasto == "get" ? FaultInjectingStore::Get : FaultInjectingStore::Commit, QString(),
                                 "unavailable");
        QString esito;
        if (scrittura == "set") {
            esito = vt_test::codeOf(fonte(fx, "c").set({{"n", 11}}));
        } else if (scrittura == "merge") {
            // Moves b from dispari to pari and brings the total from 12 to 75.
            esito = vt_test::codeOf(fonte(fx, "b").set({{"n", 70}}, SetOptions::mergeAll()));
        } else if (scrittura == "update") {
            esito = vt_test::codeOf(fonte(fx, "a").update({{"n", 50}}));
        } else if (scrittura == "update-missing") {
            esito = vt_test::codeOf(fonte(fx, "zz").update({{"n", 50}}));
        } else if (scrittura == "delete") {
            esito = vt_test::codeOf(fonte(fx, "a").remove());
        } else if (scrittura == "batch") {
            WriteBatch b = fx.store().batch();
            // Writes c twice in one commit and removes b: from 12 over two sources, the summary
            // must reach 5 + 4 = 9, still over two. Only c's final value may count, which puts it
            // in pari although 3 is odd.
            b.set(fonte(fx, "c"), {{"n", 3}}).update(fonte(fx, "c"), {{"n", 4}}).remove(fonte(fx, "b"));
            // Not under fonti, so its 1000 must not reach the summary.
            b.set(fx.store().doc(derivatiBase() + "altro/x"), {{"n", 1000}});
            esito = vt_test::codeOf(b.commit());
        } else {
            const DocumentReference a = fonte(fx, "a");
            const DocumentReference c = fonte(fx, "c");
            // The lambda is not itself a coroutine: it hands copies of its captures to one, so
            // nothing depends on the lambda outliving the suspension.
            std::function<QCoro::Task<QVariant>(Transaction)> corpo = [a, c](Transaction tx) {
                return derivatiTransazione(tx, a, c);
            };
            esito = vt_test::codeOf(fx.store().runTransaction(std::move(corpo)));
        }
        // Cleared before comparing, so the fault cannot hit the reads of confronta. In the failing
        // rows that comparison catches a source stored without its derived documents, or the
        // reverse.
        fx.faults().clear();
        QCOMPARE(esito, codice);
        confronta(fx);
    }

    // A write slipped in between the derivation's read and its commit: the
    // commit is derived again from the new state, nothing is counted twice.
    void unaScritturaNelMezzoRiderivata()
    {
        StoreFixture fx;
        vt_test::await(fonte(fx, "a").set({{"n", 5}}));
        bool fatto = false;
        fx.setTransactionHook([&](int tentativo) {
            if (tentativo == 1 && !fatto) {
                // Set before the nested write, so a further call of the hook does not write again.
                fatto = true;
                vt_test::await(fx.admin().doc(derivatiBase() + "fonti/a").set({{"n", 6}}));
            }
        });
        const DocumentReference a = fonte(fx, "a");
        const DocumentReference c = fonte(fx, "c");
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [a, c](Transaction tx) {
            return derivatiTransazione(tx, a, c);
        };
        QCOMPARE(vt_test::codeOf(fx.store().runTransaction(std::move(corpo))), QStringLiteral("ok"));
        // Without this the test could pass with no write having slipped in.
        QVERIFY(fatto);
        // 106 is the slipped-in 6 plus 100; 105 would mean that the attempt which read the old 5
        // was committed.
        QCOMPARE(fx.read(derivatiBase() + "fonti/c").get("n").toLongLong(), qint64(106));
        confronta(fx);
    }
};

VT_TEST(DerivedWritesTest)

#include "tst_derived_writes.moc"

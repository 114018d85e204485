// A live source shared by its listeners and kept for a while after the
// last one leaves.
#include "error.h"
#include "platform.h"
#include "stream_trattenuto.h"
#include "test_registry.h"

#include <QTest>

#include <memory>
#include <stdexcept>

// Named, not anonymous: the test class holds them.
namespace prova_trattenuto {

// A live source that counts who listens and lets the test send values.
struct SorgenteViva {
    int ascolti = 0;
    int chiusi = 0;
    std::shared_ptr<StreamSink<int>> sink;

    Stream<int> stream()
    {
        return Stream<int>([this](std::shared_ptr<StreamSink<int>> s) -> std::function<void()> {
            ++ascolti;
            sink = s;
            return [this] {
                ++chiusi;
                sink.reset();
            };
        });
    }
};

struct Ascolto {
    QObject contesto;
    QList<int> valori;
    QStringList errori;
    StreamSubscription sub;

    explicit Ascolto(const Stream<int> &s)
    {
        sub = s.listen(
            &contesto, [this](int v) { valori << v; }, [this](std::exception_ptr e) { errori << errorText(e); });
    }
};

} // namespace prova_trattenuto
using prova_trattenuto::Ascolto;
using prova_trattenuto::SorgenteViva;

class StreamTrattenutoTest : public QObject {
    Q_OBJECT

    SorgenteViva m_sorgente;
    Stream<int> condiviso(int trattieniMs)
    {
        return trattenuto::condiviso<int>(
            QStringLiteral("prova"), [this] { return m_sorgente.stream(); }, trattieniMs);
    }
    static void scorri() { QTest::qWait(20); }

private slots:
    void init() { m_sorgente = SorgenteViva(); }
    void cleanup()
    {
        trattenuto::lasciaTutti();
        scorri();
    }

    void unaLetturaPerTuttiETenutaDopo()
    {
        auto a = std::make_unique<Ascolto>(condiviso(300));
        auto b = std::make_unique<Ascolto>(condiviso(300));
        scorri();
        QCOMPARE(m_sorgente.ascolti, 1);
        m_sorgente.sink->add(1);
        scorri();
        QCOMPARE(a->valori, QList<int>{1});
        QCOMPARE(b->valori, QList<int>{1});
        // Both gone: the source is still listened to, and keeps changing.
        a.reset();
        b.reset();
        scorri();
        QCOMPARE(m_sorgente.chiusi, 0);
        m_sorgente.sink->add(2);
        scorri();
        // Back within the time: the latest value at once, no new read.
        Ascolto c(condiviso(300));
        scorri();
        QCOMPARE(c.valori, QList<int>{2});
        QCOMPARE(m_sorgente.ascolti, 1);
        m_sorgente.sink->add(3);
        scorri();
        QCOMPARE(c.valori, (QList<int>{2, 3}));
        c.sub.cancel();
        // After the time the source is let go; the next listener reads anew
        // and gets nothing before the source answers.
        QTRY_COMPARE_WITH_TIMEOUT(m_sorgente.chiusi, 1, 3000);
        Ascolto d(condiviso(300));
        scorri();
        QCOMPARE(m_sorgente.ascolti, 2);
        QVERIFY(d.valori.isEmpty());
    }

    void erroreOAltroStoreLettiDaCapo()
    {
        Ascolto a(condiviso(60000));
        scorri();
        m_sorgente.sink->add(1);
        m_sorgente.sink->addError(std::make_exception_ptr(std::runtime_error("giù")));
        scorri();
        QCOMPARE(a.valori, QList<int>{1});
        QCOMPARE(a.errori.size(), 1);
        // A failed source is not kept: the next listener reads anew.
        Ascolto b(condiviso(60000));
        scorri();
        QCOMPARE(m_sorgente.ascolti, 2);
        QVERIFY(b.valori.isEmpty());
        m_sorgente.sink->add(5);
        scorri();
        b.sub.cancel();
        scorri();
        // Another store: what was read from the one before is dropped.
        Platform::setStore(nullptr);
        Ascolto c(condiviso(60000));
        scorri();
        QCOMPARE(m_sorgente.ascolti, 3);
        QVERIFY(c.valori.isEmpty());
    }
};

VT_TEST(StreamTrattenutoTest)
#include "tst_stream_trattenuto.moc"

// The wrapping row of the kit: where each widget lands, the height it asks
// for a width, hidden widgets, widgets wider than the row, wrapped text.
#include "test_registry.h"
#include "widgets/flow_layout.h"

#include <QLabel>
#include <QList>
#include <QRect>
#include <QSize>
#include <QTest>
#include <QWidget>

namespace {

// Drives VtFlowLayout with widgets of known size and compares the exact rectangles and total
// height it produces. Table rows feed one generic test, which asks for the height at a width first
// and then applies a geometry of that width, so measuring and placing must agree. A separate case
// uses a real word-wrapped label, whose height depends on the width it gets.
constexpr int kFlowSpazio = 10;

// A widget that asks for a given size and accepts less.
class FlowVoceProva : public QWidget {
public:
    FlowVoceProva(QSize misura, QWidget *parent) : QWidget(parent), m_misura(misura) {}
    // With no layout or minimum size set, the inherited minimumSizeHint() stays invalid, so a 100
    // wide entry can be narrowed to 80.
    QSize sizeHint() const override { return m_misura; }

private:
    QSize m_misura;
};

} // namespace

class FlowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void posizioni_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<QList<QSize>>("misure");
        // Parallel to the sizes and the expected rectangles: index i describes the same entry in
        // all three lists.
        QTest::addColumn<QList<bool>>("nascosti");
        QTest::addColumn<QList<QRect>>("attese");
        QTest::addColumn<int>("altezza");

        QTest::newRow("in una riga, alta quanto la voce più alta")
            << 300 << QList<QSize>{{100, 20}, {100, 30}} << QList<bool>{false, false}
            << QList<QRect>{{0, 0, 100, 20}, {110, 0, 100, 30}} << 30;
        // The third entry would span 220 to 320, past 250, so it starts a row at y = 30 + 10 = 40;
        // the height is 40 + 20 = 60.
        QTest::newRow("a capo quando la voce non ci sta")
            << 250 << QList<QSize>{{100, 20}, {100, 30}, {100, 20}} << QList<bool>{false, false, false}
            << QList<QRect>{{0, 0, 100, 20}, {110, 0, 100, 30}, {0, 40, 100, 20}} << 60;
        // 100 + 10 + 100 is exactly 210: an entry wraps only when it passes the edge.
        QTest::newRow("la voce che tocca il bordo resta nella riga")
            << 210 << QList<QSize>{{100, 20}, {100, 20}} << QList<bool>{false, false}
            << QList<QRect>{{0, 0, 100, 20}, {110, 0, 100, 20}} << 20;
        // Neither the hidden entry's width, its gap nor its height of 50 counts; the empty
        // rectangle only keeps the indexes aligned.
        QTest::newRow("la voce nascosta non occupa posto")
            << 250 << QList<QSize>{{100, 20}, {100, 50}, {100, 20}} << QList<bool>{false, true, false}
            << QList<QRect>{{0, 0, 100, 20}, {}, {110, 0, 100, 20}} << 20;
        QTest::newRow("la voce più larga della riga è stretta alla sua larghezza")
            << 80 << QList<QSize>{{100, 20}, {50, 20}} << QList<bool>{false, false}
            << QList<QRect>{{0, 0, 80, 20}, {0, 30, 50, 20}} << 50;
        QTest::newRow("tutte nascoste: altezza zero")
            << 250 << QList<QSize>{{100, 20}} << QList<bool>{true} << QList<QRect>{{}} << 0;
    }

    void posizioni()
    {
        QFETCH(int, larghezza);
        QFETCH(QList<QSize>, misure);
        QFETCH(QList<bool>, nascosti);
        QFETCH(QList<QRect>, attese);
        QFETCH(int, altezza);

        QWidget contenitore;
        auto *flusso = new VtFlowLayout(&contenitore, kFlowSpazio);
        QList<QWidget *> voci;
        for (qsizetype i = 0; i < misure.size(); ++i) {
            auto *w = new FlowVoceProva(misure[i], &contenitore);
            // The container is never shown, so isVisible() is false for every entry; only the
            // explicit hide() sets these apart.
            if (nascosti[i])
                w->hide();
            flusso->addWidget(w);
            voci << w;
        }

        QCOMPARE(flusso->heightForWidth(larghezza), altezza);
        // The height of 1000 is deliberately more than needed: rows must keep their own heights
        // and not stretch.
        flusso->setGeometry(QRect(0, 0, larghezza, 1000));
        for (qsizetype i = 0; i < voci.size(); ++i) {
            if (!nascosti[i])
                QCOMPARE(voci[i]->geometry(), attese[i]);
        }
    }

    // Wrapped text narrowed to the row grows down as much as it needs.
    void testoACapoPrendeLAltezzaPerLaLarghezza()
    {
        QWidget contenitore;
        auto *flusso = new VtFlowLayout(&contenitore, kFlowSpazio);
        auto *testo = new QLabel(QStringLiteral("Un testo abbastanza lungo da andare a capo più volte quando "
                                                "la riga che lo ospita è stretta."),
                                 &contenitore);
        testo->setWordWrap(true);
        flusso->addWidget(testo);

        const int stretta = 120;
        // These two checks guard the premise: the label must really be narrowed and must grow
        // taller, or returning its plain size hint height could pass.
        QVERIFY(testo->sizeHint().width() > stretta);
        const int attesa = testo->heightForWidth(stretta);
        QVERIFY(attesa > testo->sizeHint().height());
        QCOMPARE(flusso->heightForWidth(stretta), attesa);
        flusso->setGeometry(QRect(0, 0, stretta, 1000));
        QCOMPARE(testo->geometry(), QRect(0, 0, stretta, attesa));
    }
};

VT_TEST(FlowLayoutTest)
#include "tst_flow_layout.moc"

// Reading a payment plan out of an invoice's notes, and how the other note
// lines print.
#include "pdf_strumenti.h"
#include "services/fatture/piano_pagamento.h"
#include "test_registry.h"

#include <QTest>

Q_DECLARE_METATYPE(QList<double>)
Q_DECLARE_METATYPE(QList<int>)

using pdf_test::s;

// Two table-driven tests: each _data slot fills the rows, and the slot of the same name runs once
// per row. lettura() puts whole notes through leggiPianoPagamento(), righeNote() a single line
// through RigaNota::da().
class TestPianoPagamento : public QObject {
    Q_OBJECT
private slots:
    // Titles, amounts and conditions are parallel lists, one entry per step; consumate holds the
    // zero-based numbers of the note lines that the plan takes for itself.
    void lettura_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("titoli");
        QTest::addColumn<QList<double>>("importi");
        QTest::addColumn<QStringList>("condizioni");
        QTest::addColumn<QList<int>>("consumate");

        QTest::newRow("due tappe, la riga vuota dopo il blocco consumata")
            << s("PIANO DEI PAGAMENTI\n- Acconto: alla firma del contratto = 1.500,00 €\n"
                 "- Saldo: alla consegna 3.500,00 €\n\nGrazie")
            << QStringList{s("Acconto"), s("Saldo")} << QList<double>{1500, 3500}
            << QStringList{s("alla firma del contratto"), s("alla consegna")} << QList<int>{0, 1, 2, 3};
        // A pattern that expects groups of three digits after a dot would find just 500,00 in
        // 3500,00; the expected 3500 rules that out.
        QTest::newRow("importo senza punto delle migliaia letto intero")
            << s("PAGAMENTI\n- Acconto: alla firma 1.000,00 €\n- Saldo: alla consegna 3500,00 €")
            << QStringList{s("Acconto"), s("Saldo")} << QList<double>{1000, 3500}
            << QStringList{s("alla firma"), s("alla consegna")} << QList<int>{0, 1, 2};
        // 200,00 € stays inside the condition and 250,00 € becomes the amount, with "oppure" left
        // at the condition's end. The second step also has no space before the euro sign.
        QTest::newRow("l'ultimo importo della riga è quello della tappa")
            << s("PAGAMENTO\n- Fase 1: 10 giorni, poi 200,00 € oppure 250,00 €\n- Fase 2: fine lavori 99,50€")
            << QStringList{s("Fase 1"), s("Fase 2")} << QList<double>{250, 99.5}
            << QStringList{s("10 giorni, poi 200,00 € oppure"), s("fine lavori")} << QList<int>{0, 1, 2};
        // The tail " , = :" goes from the condition. The second step opens with • instead of a
        // dash and has nothing between colon and amount: its condition is empty, yet it counts.
        QTest::newRow("coda di uguali, due punti e virgole tolta dalla condizione")
            << s("PAGAMENTI\n- Acconto: alla firma , = : 1.000,00 €\n• Saldo: 2.000,00 €")
            << QStringList{s("Acconto"), s("Saldo")} << QList<double>{1000, 2000}
            << QStringList{s("alla firma"), QString()} << QList<int>{0, 1, 2};
        QTest::newRow("titoli senza PAGAMENT saltati")
            << s("NOTE GENERALI\nGrazie.\nCONDIZIONI DI PAGAMENTO\n- A: x 1,00 €\n- B: y 2,00 €")
            << QStringList{s("A"), s("B")} << QList<double>{1, 2} << QStringList{s("x"), s("y")} << QList<int>{2, 3, 4};
        QTest::newRow("blocco chiuso da un altro titolo, che resta nelle note")
            << s("PIANO PAGAMENTI\n- A: x 1,00 €\n- B: y 2,00 €\nALTRE NOTE\ntesto") << QStringList{s("A"), s("B")}
            << QList<double>{1, 2} << QStringList{s("x"), s("y")} << QList<int>{0, 1, 2};
        // The app's own amounts carry a no-break space before "€"; other
        // programs a narrow one or a figure space.
        QTest::newRow("spazio indivisibile prima di €, come negli importi dell'app")
            << s("PAGAMENTI\n- Acconto: alla firma 1.500,00\u00a0€\n- Saldo: alla consegna 3.500,00\u00a0€")
            << QStringList{s("Acconto"), s("Saldo")} << QList<double>{1500, 3500}
            << QStringList{s("alla firma"), s("alla consegna")} << QList<int>{0, 1, 2};
        // The first dash is followed by a no-break space, and narrow ones stand on both sides of
        // 1,00: once "=" is trimmed the condition must still come out as a bare "x".
        QTest::newRow("spazio stretto, spazio di cifra e trattino con spazio indivisibile")
            << s("PAGAMENTI\n-\u00a0A: x =\u202f1,00\u202f€\n- B: y 2,00\u2007€") << QStringList{s("A"), s("B")}
            << QList<double>{1, 2} << QStringList{s("x"), s("y")} << QList<int>{0, 1, 2};

        // Typed empty lists, since each << has to match its column's type. In the rows below they
        // mean that no step is found and no line is consumed.
        const QStringList nessuno;
        const QList<double> nulla;
        const QList<int> niente;
        QTest::newRow("una sola tappa non fa un piano")
            << s("PIANO DEI PAGAMENTI\n- Acconto: alla firma 1.500,00 €") << nessuno << nulla << nessuno << niente;
        QTest::newRow("seconda tappa senza importo: nessun piano")
            << s("PAGAMENTI\n- Acconto: alla firma 1.500,00 €\n- Saldo: alla consegna") << nessuno << nulla << nessuno
            << niente;
        QTest::newRow("seconda tappa senza due punti: nessun piano")
            << s("PAGAMENTI\n- Acconto: alla firma 1.500,00 €\n- Saldo alla consegna 3.500,00 €") << nessuno << nulla
            << nessuno << niente;
        QTest::newRow("due punti dopo l'importo: nessun piano")
            << s("PAGAMENTI\n- Acconto: alla firma 1.500,00 €\n- Saldo 3.500,00 €: alla consegna") << nessuno << nulla
            << nessuno << niente;
        QTest::newRow("due punti in testa alla tappa: nessun piano")
            << s("PAGAMENTI\n- Acconto: alla firma 1.500,00 €\n- : saldo 3.500,00 €") << nessuno << nulla << nessuno
            << niente;
        // Reading from the middle would give a believable 3500,00 or 500,00 out of 12.3500,00.
        QTest::newRow("importo malformato mai letto a metà")
            << s("PAGAMENTI\n- Acconto: alla firma 1.500,00 €\n- Saldo: alla consegna 12.3500,00 €") << nessuno << nulla
            << nessuno << niente;
        QTest::newRow("frase tra titolo e tappe: nessun piano")
            << s("PAGAMENTI\nCome concordato:\n- A: x 1,00 €\n- B: y 2,00 €") << nessuno << nulla << nessuno << niente;
        QTest::newRow("riga vuota tra titolo e tappe: nessun piano")
            << s("PAGAMENTI\n\n- A: x 1,00 €\n- B: y 2,00 €") << nessuno << nulla << nessuno << niente;
        // The first payment heading has one step and so fails; the good block under the second is
        // still not tried. Headings without PAGAMENT, as in the row further up, do not use up this
        // one chance.
        QTest::newRow("un secondo titolo di pagamento non si legge mai")
            << s("PAGAMENTI\n- A: x 1,00 €\n\nPIANO DEI PAGAMENTI\n- A: x 1,00 €\n- B: y 2,00 €") << nessuno << nulla
            << nessuno << niente;
        QTest::newRow("titolo in minuscolo non apre un piano")
            << s("Piano dei pagamenti\n- A: x 1,00 €\n- B: y 2,00 €") << nessuno << nulla << nessuno << niente;
    }

    void lettura()
    {
        QFETCH(QString, note);
        QFETCH(QStringList, titoli);
        QFETCH(QList<double>, importi);
        QFETCH(QStringList, condizioni);
        QFETCH(QList<int>, consumate);

        const PianoPagamento piano = leggiPianoPagamento(note);
        QStringList t, c;
        QList<double> i;
        for (const TappaPagamento &tp : piano.tappe) {
            t << tp.titolo;
            c << tp.descrizione;
            i << tp.importo;
        }
        QCOMPARE(t, titoli);
        QCOMPARE(c, condizioni);
        QCOMPARE(i, importi);
        // Sorted so that the comparison does not hang on the order in which values() gives the
        // indexes.
        QList<int> prese = piano.righeConsumate.values();
        std::sort(prese.begin(), prese.end());
        QCOMPARE(prese, consumate);
    }

    // testo and seguito are the two parts of a line: seguito is filled for labels and empty for
    // the other kinds. The kind is passed as an int, so the enum itself is not a column type.
    void righeNote_data()
    {
        QTest::addColumn<QString>("riga");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("seguito");
        using T = RigaNota::Tipo;
        QTest::newRow("vuota") << s("   ") << int(T::vuota) << QString() << QString();
        QTest::newRow("titolo in capitali")
            << s("  IBAN E CONDIZIONI ") << int(T::titolo) << s("IBAN E CONDIZIONI") << QString();
        QTest::newRow("capitali accentate e cifre") << s("CONSEGNA ENTRO 30 GIORNI È PREVISTA") << int(T::titolo)
                                                    << s("CONSEGNA ENTRO 30 GIORNI È PREVISTA") << QString();
        QTest::newRow("punto col trattino rientrato")
            << s("   - primo punto") << int(T::punto) << s("primo punto") << QString();
        QTest::newRow("punto col pallino") << s("• secondo punto") << int(T::punto) << s("secondo punto") << QString();
        // The colon goes with the second part, so testo and seguito joined give back the whole
        // line.
        QTest::newRow("etichetta con due punti")
            << s("NOTA: pagare entro il mese") << int(T::etichetta) << s("NOTA") << s(": pagare entro il mese");
        // Here the space before the parenthesis stays at the end of the label, and again
        // "ATTENZIONE " and "(importante)" joined give the line.
        QTest::newRow("etichetta con parentesi")
            << s("ATTENZIONE (importante)") << int(T::etichetta) << s("ATTENZIONE ") << s("(importante)");
        QTest::newRow("capitali senza due punti sono un titolo")
            << s("GRAZIE DELLA FIDUCIA") << int(T::titolo) << s("GRAZIE DELLA FIDUCIA") << QString();
        QTest::newRow("testo normale") << s("  Grazie per la fiducia. ") << int(T::testo) << s("Grazie per la fiducia.")
                                       << QString();
        QTest::newRow("trattino senza spazio non è un punto") << s("-nota") << int(T::testo) << s("-nota") << QString();
    }

    void righeNote()
    {
        QFETCH(QString, riga);
        QFETCH(int, tipo);
        QFETCH(QString, testo);
        QFETCH(QString, seguito);
        const RigaNota r = RigaNota::da(riga);
        QCOMPARE(int(r.tipo), tipo);
        QCOMPARE(r.testo, testo);
        QCOMPARE(r.seguito, seguito);
    }
};

VT_TEST(TestPianoPagamento)
#include "tst_piano_pagamento.moc"

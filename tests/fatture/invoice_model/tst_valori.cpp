// The one reader of stored values: every model and service that reads a
// stored document or a backend result fails on a wrong-typed value with the
// same error, which carries the "type-error" code callers word messages from.
#include "models/cliente_anagrafica.h"
#include "models/conto_pagamento.h"
#include "models/fattura_payload.h"
#include "models/prodotto_listino.h"
#include "models/profilo_fiscale.h"
#include "models/valori.h"
#include "services/fatture/fattura_service.h"
#include "services/fisco/rates_config.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

// Decodes the literal as UTF-8, so keys, labels and expected texts are QStrings before they go
// into a map or a comparison.
QString sValori(const char *t)
{
    return QString::fromUtf8(t);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. The two names must change together.
// Q_OBJECT in a .cpp file is why the .moc include has to stay at the end.
class ValoriTest : public QObject {
    Q_OBJECT

private slots:
    void ogniLettoreFallisceConLoStessoErrore()
    {
        // Each entry pairs a label for the failure message with one reading that must throw. The
        // lambdas drop the result, since only the error matters.
        const QList<std::pair<QString, std::function<void()>>> letture{
            {sValori("payload: quantity as text"),
             [] {
                 // The text "2" would convert to a number without trouble, so this entry passes
                 // only if the reader checks the stored type and not whether the value can be
                 // converted.
                 righeDaPayload({{sValori("righe"), QVariantList{QVariantMap{{sValori("quantita"), sValori("2")}}}}});
             }},
            {sValori("payload: customer not a map"),
             [] {
                 clienteDaPayload({{sValori("cessionario"), sValori("Rossi")}});
             }},
            {sValori("payment account: kind as a number"),
             [] {
                 ContoPagamento::fromMap({{sValori("tipo"), 2}});
             }},
            {sValori("fiscal profile: coefficient as text"),
             [] {
                 ProfiloFiscale::fromMap({{sValori("coefficiente"), sValori("0.78")}});
             }},
            {sValori("tax parameters: minimum as text"),
             [] {
                 RatesConfig::fromMap({{sValori("minimale"), sValori("18808")}});
             }},
            {sValori("customer: VAT number as a number"),
             [] {
                 ClienteAnagrafica::fromMap({}, {{sValori("piva"), 123}});
             }},
            {sValori("product: price as text"),
             [] {
                 ProdottoListino::fromMap({}, {{sValori("prezzoUnitario"), sValori("12,50")}});
             }},
            {sValori("sync result: count as text"),
             [] {
                 EsitoPassive::fromResult(QVariantMap{{sValori("ricevute"), sValori("3")}});
             }},
            {sValori("sync result not a map"), [] { EsitoPassive::fromResult(QVariantList{}); }},
            {sValori("backend result not a map"), [] { valori::risultatoMappa(sValori("x"), sValori("ficSync")); }},
        };
        for (const auto &[nome, leggi] : letture) {
            try {
                leggi();
                // Reached only when the reading returned normally. QFAIL ends the whole slot, so
                // the entries after the first failing one are not tried.
                QFAIL(qPrintable(nome + sValori(": no error")));
            } catch (const TypeError &e) {
                QVERIFY2(e.code() == sValori("type-error"), qPrintable(nome));
                // Only the prefix is fixed: the wording after it may differ from reader to reader.
                QVERIFY2(errorText(e).startsWith(sValori("[dati/type-error] ")),
                         qPrintable(nome + sValori(": ") + errorText(e)));
            } catch (const std::exception &e) {
                QFAIL(qPrintable(nome + sValori(": another error: ") + errorText(e)));
            }
        }
    }

    void interiDaNumeri_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<qint64>("atteso");
        QTest::addColumn<bool>("errore");
        // 5000000000 is above 2^32, so a pass through a 32-bit unsigned integer would leave
        // 705032704.
        QTest::newRow("beyond 32 bits") << QVariant(qint64(5000000000)) << qint64(5000000000) << false;
        // Truncation goes toward zero: -7.9 gives -7, where both floor and rounding would give -8.
        QTest::newRow("a double keeps its whole part") << QVariant(-7.9) << qint64(-7) << false;
        QTest::newRow("null reads as absent") << QVariant::fromValue(nullptr) << qint64(0) << false;
        // In the error rows the expected number is a filler, because the test returns before
        // comparing it.
        QTest::newRow("infinity is a type error") << QVariant(qInf()) << qint64(0) << true;
        QTest::newRow("a list is a type error") << QVariant(QVariantList{1}) << qint64(0) << true;
    }
    void interiDaNumeri()
    {
        QFETCH(QVariant, valore);
        QFETCH(qint64, atteso);
        QFETCH(bool, errore);
        const QVariantMap m{{sValori("n"), valore}};
        if (errore) {
            QVERIFY_THROWS_EXCEPTION(TypeError, valori::int64Opt(m, sValori("n")));
            return;
        }
        // An absent value becomes 0 here, so the null row accepts either an empty optional or a
        // stored 0.
        QCOMPARE(valori::int64Opt(m, sValori("n")).value_or(0), atteso);
    }

    void testoDiUnNumeroSenzaEsponente_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<QString>("atteso");
        // The value is below 2^53, so the double holds it exactly. QString::number with its
        // default six digits would give 1.71717e+12 and lose the id.
        QTest::newRow("an id in milliseconds stored as a double")
            << QVariant(1717171717171.0) << sValori("1717171717171");
        QTest::newRow("a large whole double") << QVariant(1.0e15) << sValori("1000000000000000");
        QTest::newRow("a fraction") << QVariant(2.5) << sValori("2.5");
        QTest::newRow("a boolean") << QVariant(true) << sValori("true");
        // QCOMPARE treats a null and an empty QString as equal, so either result passes.
        QTest::newRow("null") << QVariant::fromValue(nullptr) << QString();
    }
    void testoDiUnNumeroSenzaEsponente()
    {
        QFETCH(QVariant, valore);
        QFETCH(QString, atteso);
        QCOMPARE(valori::comeTesto(valore), atteso);
    }

    // Models are plain values: they include no service (a service may
    // include a model, never the other way round).
    void iModelliNonDipendonoDaiServizi()
    {
        const QString cartella = QFINDTESTDATA("../../app/models");
        // QFINDTESTDATA returns an empty string when it finds nothing, and QDir would then list
        // the current directory instead.
        QVERIFY(!cartella.isEmpty());
        // MultilineOption lets ^ match at each line start. An indented include with spaces around
        // the # is caught, while one behind // is not.
        const QRegularExpression servizio(QStringLiteral("^\\s*#\\s*include\\s*[\"<]services/"),
                                          QRegularExpression::MultilineOption);
        // entryList does not descend, so only files directly in the folder are checked.
        const QStringList file = QDir(cartella).entryList({sValori("*.h"), sValori("*.cpp")}, QDir::Files);
        // With an empty list the loop would check nothing and the test would pass.
        QVERIFY(!file.isEmpty());
        for (const QString &nome : file) {
            QFile f(QDir(cartella).filePath(nome));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!servizio.match(QString::fromUtf8(f.readAll())).hasMatch(), qPrintable(nome));
        }
    }
};

VT_TEST(ValoriTest)
#include "tst_valori.moc"

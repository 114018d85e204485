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

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

} // namespace

class ValoriTest : public QObject {
    Q_OBJECT

private slots:
    void ogniLettoreFallisceConLoStessoErrore()
    {
        const QList<std::pair<QString, std::function<void()>>> letture{
            {s("payload: quantity as text"),
             [] { righeDaPayload({{s("righe"), QVariantList{QVariantMap{{s("quantita"), s("2")}}}}}); }},
            {s("payload: customer not a map"), [] { clienteDaPayload({{s("cessionario"), s("Rossi")}}); }},
            {s("payment account: kind as a number"), [] { ContoPagamento::fromMap({{s("tipo"), 2}}); }},
            {s("fiscal profile: coefficient as text"), [] { ProfiloFiscale::fromMap({{s("coefficiente"), s("0.78")}}); }},
            {s("tax parameters: minimum as text"), [] { RatesConfig::fromMap({{s("minimale"), s("18808")}}); }},
            {s("customer: VAT number as a number"), [] { ClienteAnagrafica::fromMap({}, {{s("piva"), 123}}); }},
            {s("product: price as text"), [] { ProdottoListino::fromMap({}, {{s("prezzoUnitario"), s("12,50")}}); }},
            {s("sync result: count as text"), [] { EsitoPassive::fromResult(QVariantMap{{s("ricevute"), s("3")}}); }},
            {s("sync result not a map"), [] { EsitoPassive::fromResult(QVariantList{}); }},
            {s("backend result not a map"), [] { valori::risultatoMappa(s("x"), s("ficSync")); }},
        };
        for (const auto &[nome, leggi] : letture) {
            try {
                leggi();
                QFAIL(qPrintable(nome + s(": no error")));
            } catch (const TypeError &e) {
                QVERIFY2(e.code() == s("type-error"), qPrintable(nome));
                QVERIFY2(errorText(e).startsWith(s("[dati/type-error] ")), qPrintable(nome + s(": ") + errorText(e)));
            } catch (const std::exception &e) {
                QFAIL(qPrintable(nome + s(": another error: ") + errorText(e)));
            }
        }
    }

    void interiDaNumeri_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<qint64>("atteso");
        QTest::addColumn<bool>("errore");
        QTest::newRow("beyond 32 bits") << QVariant(qint64(5000000000)) << qint64(5000000000) << false;
        QTest::newRow("a double keeps its whole part") << QVariant(-7.9) << qint64(-7) << false;
        QTest::newRow("null reads as absent") << QVariant::fromValue(nullptr) << qint64(0) << false;
        QTest::newRow("infinity is a type error") << QVariant(qInf()) << qint64(0) << true;
        QTest::newRow("a list is a type error") << QVariant(QVariantList{1}) << qint64(0) << true;
    }
    void interiDaNumeri()
    {
        QFETCH(QVariant, valore);
        QFETCH(qint64, atteso);
        QFETCH(bool, errore);
        const QVariantMap m{{s("n"), valore}};
        if (errore) {
            QVERIFY_THROWS_EXCEPTION(TypeError, valori::int64Opt(m, s("n")));
            return;
        }
        QCOMPARE(valori::int64Opt(m, s("n")).value_or(0), atteso);
    }

    void testoDiUnNumeroSenzaEsponente_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("an id in milliseconds stored as a double") << QVariant(1717171717171.0) << s("1717171717171");
        QTest::newRow("a large whole double") << QVariant(1.0e15) << s("1000000000000000");
        QTest::newRow("a fraction") << QVariant(2.5) << s("2.5");
        QTest::newRow("a boolean") << QVariant(true) << s("true");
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
        QVERIFY(!cartella.isEmpty());
        const QRegularExpression servizio(QStringLiteral("^\\s*#\\s*include\\s*[\"<]services/"),
                                          QRegularExpression::MultilineOption);
        const QStringList file = QDir(cartella).entryList({s("*.h"), s("*.cpp")}, QDir::Files);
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

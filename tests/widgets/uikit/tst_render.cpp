// An offscreen render of a page that uses every block of the kit: each block
// must have painted something over the page background. The images are
// saved under the build folder (tests/uikit_render/) for a reviewer.
#include "test_registry.h"
#include "uikit_support.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/import_progress.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace uikit_test;

namespace {

QLabel *cella(const QString &testo, int flex)
{
    auto *l = new QLabel(testo);
    QSizePolicy sp = l->sizePolicy();
    sp.setHorizontalStretch(flex);
    l->setSizePolicy(sp);
    return l;
}

QWidget *riga(const QList<QWidget *> &widgets)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    for (QWidget *x : widgets)
        l->addWidget(x);
    l->addStretch(1);
    return w;
}

QCoro::Task<int> mai()
{
    co_await Clock::delay(60000);
    co_return 0;
}

// Pixels of the block's area that differ from the bare background.
int pixelDipinti(const QImage &pagina, const QImage &sfondo, const QRect &area)
{
    int n = 0;
    const QRect r = area.intersected(pagina.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb a = pagina.pixel(x, y);
            const QRgb b = sfondo.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) > 24)
                ++n;
        }
    return n;
}

QString cartella()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/uikit_render");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class RenderTest : public QObject {
    Q_OBJECT

    OrologioDiProva m_clock;

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_clock.installa(); }
    void cleanup() { m_clock.rimuovi(); }

    void ogniBloccoDipinge()
    {
        auto f = finestra(1280, 2300);
        auto *fl = new QVBoxLayout(f.get());
        fl->setContentsMargins(0, 0, 0, 0);
        auto *nav = new VtNavigator;
        fl->addWidget(nav);
        nav->setRoot(new GlassBackground);
        nav->show();

        QList<QPair<QString, QWidget *>> blocchi;
        const auto tieni = [&](const QString &nome, QWidget *w) {
            blocchi.append({nome, w});
            return w;
        };

        auto *contenuto = new QWidget;
        auto *l = new QVBoxLayout(contenuto);
        l->setContentsMargins(24, 16, 24, 24);
        l->setSpacing(16);
        l->addWidget(tieni(
            QStringLiteral("VtHeader"),
            new VtHeader(QStringLiteral("Fatturazione"), QStringLiteral("Fatture emesse"),
                         QStringLiteral("Tutte le fatture dell'anno"),
                         {tieni(QStringLiteral("VtBottoneTenue"),
                                new VtBottoneTenue(vtIcon(QStringLiteral("check")), QStringLiteral("Esporta"), [] {})),
                          tieni(QStringLiteral("vtBottone"), vtBottone(QStringLiteral("Nuova fattura")))})));
        l->addWidget(tieni(QStringLiteral("VtHero"), new VtHero(QStringLiteral("Da accantonare"), euro2(12345.6),
                                                                QStringLiteral("Il 27% di quanto incassato"), 0.6)));
        l->addWidget(
            tieni(QStringLiteral("GlassCard"),
                  new GlassCard(tieni(QStringLiteral("VtNumeri"),
                                      new VtNumeri({{QStringLiteral("Incassato"), euro(48230), std::nullopt},
                                                    {QStringLiteral("Scaduto"), euro(830), VtColors::error()}})))));
        l->addWidget(riga(
            {tieni(QStringLiteral("VtOcchiello"), new VtOcchiello(QStringLiteral("Riepilogo"))),
             tieni(QStringLiteral("VtCifra"),
                   new VtCifra(QStringLiteral("Totale"), euro2(1220), VtColors::accent(), true)),
             tieni(QStringLiteral("VtDivisore"), new VtDivisore(30, 14)),
             tieni(QStringLiteral("StatusPill"),
                   new StatusPill(QStringLiteral("Pagata"), VtColors::accent(), vtIcon(QStringLiteral("check")))),
             tieni(QStringLiteral("VtPillola"), new VtPillola(QStringLiteral("Scaduta"), VtColors::error())),
             tieni(QStringLiteral("VtInterruttore scelto"), new VtInterruttore(QStringLiteral("Tutte"), true, [] {})),
             tieni(QStringLiteral("VtInterruttore"), new VtInterruttore(QStringLiteral("Aperte"), false, [] {})),
             tieni(QStringLiteral("VtScelta"),
                   new VtScelta<int>(2026, {{2025, QStringLiteral("2025")}, {2026, QStringLiteral("2026")}},
                                     [](int) {}))}));
        l->addWidget(
            tieni(QStringLiteral("VtSegmenti"),
                  new VtSegmenti({QStringLiteral("Da incassare"), QStringLiteral("Da pagare")},
                                 {vtIcon(QStringLiteral("chevron_left")), vtIcon(QStringLiteral("chevron_right"))}, 0,
                                 [](int) {})));
        auto *tabella = new QWidget;
        auto *tl = new QVBoxLayout(tabella);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->addWidget(tieni(QStringLiteral("VtTestata"),
                            new VtTestata({cella(QStringLiteral("Numero"), 1), cella(QStringLiteral("Cliente"), 3)})));
        tl->addWidget(tieni(QStringLiteral("VtRiga"),
                            new VtRiga({cella(QStringLiteral("12/2026"), 1), cella(QStringLiteral("Rossi S.r.l."), 3)},
                                       VtColors::accent(), [] {})));
        l->addWidget(
            tieni(QStringLiteral("VtSezione"), new VtSezione(QStringLiteral("Ultime fatture"), nullptr, tabella)));
        l->addWidget(tieni(QStringLiteral("VtFascia"),
                           new VtFascia(vtIcon(QStringLiteral("auto_awesome")),
                                        QStringLiteral("Hai 3 fatture da classificare."), VtColors::purple())));
        l->addWidget(
            tieni(QStringLiteral("VtGruppo"),
                  new VtGruppo(QStringLiteral("Impostazioni"),
                               {tieni(QStringLiteral("VtVoce"),
                                      new VtVoce(vtIcon(QStringLiteral("check")), QStringLiteral("Numerazione"),
                                                 QStringLiteral("Serie e progressivi"), [] {}))})));
        auto *occupato = new VtBusyButton(QStringLiteral("ACCEDI"));
        occupato->setBusy(true);
        l->addWidget(riga(
            {tieni(QStringLiteral("VtCampo"),
                   new VtCampo(QStringLiteral("Partita IVA"), new QLineEdit(QStringLiteral("IT01234567890")))),
             tieni(QStringLiteral("VtBusyButton"), occupato), tieni(QStringLiteral("VtSpinner"), new VtSpinner(24)),
             tieni(QStringLiteral("LiquidGlassButton"),
                   new LiquidGlassButton([] {}, vtIcon(QStringLiteral("auto_awesome")), QStringLiteral("Chiedi"))),
             tieni(QStringLiteral("duoRailCircle"), duoRailCircle(vtIcon(QStringLiteral("check")), true)),
             tieni(QStringLiteral("duoRailButton"),
                   duoRailButton({vtIcon(QStringLiteral("check")), QStringLiteral("Invia"), [] {}, false, 1000})),
             tieni(QStringLiteral("DuoActionRail"),
                   new DuoActionRail(
                       {{vtIcon(QStringLiteral("check")), QStringLiteral("Salva"), [] {}, true, {}},
                        {vtIcon(QStringLiteral("auto_awesome")), QStringLiteral("Leggi"), {}, false, {}}}))}));
        l->addWidget(tieni(QStringLiteral("VtVuoto"),
                           new VtVuoto(vtIcon(QStringLiteral("auto_awesome")), QStringLiteral("Nessun documento"),
                                       QStringLiteral("Qui compariranno i documenti."))));
        l->addStretch(1);

        auto esito = avvia(openVtPage(nav->top(), QStringLiteral("Tutti i blocchi"), contenuto, true));
        scorri();
        auto *pagina = qobject_cast<VtPage *>(nav->top());
        QVERIFY(pagina);
        tieni(QStringLiteral("VtPage (barra)"), pagina->findChild<QWidget *>(QStringLiteral("vtPageBarra")));

        const QImage img = f->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage sfondo(img.size(), QImage::Format_RGB32);
        {
            QPainter p(&sfondo);
            GlassBackground::dipingi(p, QRectF(pagina->geometry()));
        }
        QVERIFY(img.save(cartella() + QStringLiteral("/pagina.png")));

        for (const auto &[nome, w] : blocchi) {
            QVERIFY2(w->isVisible(), qPrintable(nome));
            const QRect area(w->mapTo(f.get(), QPoint()), w->size());
            QVERIFY2(area.intersects(img.rect()) && !area.isEmpty(), qPrintable(nome));
            const int dipinti = pixelDipinti(img, sfondo, area);
            const int soglia = std::max(10, area.width() * area.height() / 100);
            QVERIFY2(dipinti >= soglia, qPrintable(QStringLiteral("%1: %2 pixel dipinti su %3x%4")
                                                       .arg(nome)
                                                       .arg(dipinti)
                                                       .arg(area.width())
                                                       .arg(area.height())));
        }
        nav->pop();
        scorri();
    }

    void superficiModali()
    {
        auto f = finestra(1000, 700);
        auto *fondo = new GlassBackground(
            new VtVuoto(vtIcon(QStringLiteral("check")), QStringLiteral("Pagina"), QString()), f.get());
        fondo->setGeometry(f->rect());
        fondo->show();
        const QImage prima = f->grab().toImage().convertToFormat(QImage::Format_RGB32);

        const auto salvaEVerifica = [&](const QString &nome, QWidget *pannello) {
            const QImage img = f->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY(img.save(cartella() + QStringLiteral("/%1.png").arg(nome)));
            const QRect area(pannello->mapTo(f.get(), QPoint()), pannello->size());
            QVERIFY2(pixelDipinti(img, prima, area) > area.width() * area.height() / 2, qPrintable(nome));
        };

        auto conferma = avvia(vtChiediConferma(fondo, QStringLiteral("Eliminare il cliente?"),
                                               QStringLiteral("Mario Rossi S.r.l. verrà eliminato dall'anagrafica."),
                                               QStringLiteral("Elimina"), true));
        salvaEVerifica(QStringLiteral("conferma"), f->findChild<VtDialog *>()->pannello());
        f->findChild<VtDialog *>()->done(QVariant());
        scorri();

        auto *corpo = new QWidget;
        auto *cl = new QVBoxLayout(corpo);
        cl->addWidget(vtEtichetta(QStringLiteral("Nuova riga"), vtFont(17, 800), Qt::white));
        cl->addWidget(new VtCampo(QStringLiteral("Descrizione"), new QLineEdit));
        cl->addWidget(vtBottone(QStringLiteral("Aggiungi")));
        auto foglio = avvia(vtApriSheet(fondo, corpo));
        salvaEVerifica(QStringLiteral("sheet"), f->findChild<VtSheet *>()->pannello());
        f->findChild<VtSheet *>()->done(QVariant());
        scorri();

        auto progresso = avvia(
            ImportProgress::run(fondo, QStringLiteral("Leggo lo scontrino"),
                                {QStringLiteral("Apro la foto…"), QStringLiteral("Leggo l'importo con l'AI…")}, mai()));
        m_clock->advance(4000);
        salvaEVerifica(QStringLiteral("progresso"), f->findChild<ProgressDialog *>()->pannello());
        delete f->findChild<ProgressDialog *>();
        scorri();

        VtMessenger::of(fondo)->showSnackBar(QStringLiteral("Cliente salvato ✓"), 4000, QStringLiteral("Annulla"),
                                             [] {});
        salvaEVerifica(QStringLiteral("snackbar"), VtMessenger::of(fondo)->snackBar());
        VtMessenger::of(fondo)->clearSnackBars();
        m_clock->advance(60000);
        scorri();
    }
};

VT_TEST(RenderTest)
#include "tst_render.moc"

// THROWAWAY: grabs the preview page and the e-mail dialog as PNGs. Not committed.
#include "pdf_strumenti.h"
#include "screens/pdf_anteprima_screen.h"
#include "services/fattura_pdf_service.h"
#include "test_background.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "widgets/email_cortesia.h"
#include "widgets/glass.h"
#include "widgets/vt_page.h"
#include <QTest>
#include <QVBoxLayout>
using namespace pdf_test;
// Shows the preview page of a one-line invoice in a window, then opens the e-mail dialog over it,
// and saves a grab of the window at each stage for inspection by eye.
class ZzMostra : public QObject {
    Q_OBJECT
private slots:
    void mostra()
    {
        VtTheme::installa();
        QWidget w;
        w.resize(1100, 800);
        auto *l = new QVBoxLayout(&w);
        l->setContentsMargins(0, 0, 0, 0);
        auto *pagina = new PdfAnteprimaScreen(FatturaPdfService::instance().genera(payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA")), s("FATTURA_7.pdf"));
        l->addWidget(new VtPage(s("Fattura 7"), pagina, true));
        w.show();
        // The page becomes ready some time after show(), so the grab waits for pronto() and the
        // case fails after 5 s without it.
        QVERIFY(vt_test::finche([&] { return pagina->pronto(); }, 5000));
        QTest::qWait(500);
        w.grab().save(s("/tmp/pdfdump/anteprima.png"));
        auto *d = new DialogEmailCortesia(&w, s("cliente@legalmail.it"), s("Meglio usare l'email normale del cliente."));
        d->open();
        QTest::qWait(300);
        w.grab().save(s("/tmp/pdfdump/dialogo.png"));
        // Closes the dialog with an empty result and turns the event loop while its parent w still
        // exists.
        d->done(QVariant());
        vt_test::scorri();
    }
};
VT_TEST(ZzMostra)
#include "zz_mostra.moc"

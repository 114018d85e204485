/*
 * Shows a modal panel whose percentage, step label, bar and spinner colour are all redrawn from
 * one animated value. The constructor builds the widgets and starts the timed rise; each tick then
 * leads to ridisegna(), which reads the value back through progresso(). misura() can replace the
 * timed value until completa() starts the last run. When that run ends, a pause is scheduled on
 * the Clock, and its callback closes the dialog with true.
 */
#include "widgets/import_progress.h"

#include "clock.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_barra_progresso.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The ease-out curve of the rise (cubic Bézier 0, 0, 0.58, 1).
QEasingCurve easeOut()
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}

} // namespace

ProgressDialog::ProgressDialog(QWidget *contesto, const QString &title, const QStringList &steps)
    : VtModal(contesto), m_steps(steps), _c(0.0)
{
    setObjectName(QStringLiteral("importProgressDialog"));
    setChiudibileFuori(false);
    setMargini(QMargins(32, 24, 32, 24));
    setLarghezzaMax(480);

    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(14);

    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    auto *scintilla = new QLabel(corpo);
    scintilla->setFixedSize(22, 22);
    scintilla->setPixmap(vtTinta(vtIcon(QStringLiteral("auto_awesome")), QSize(22, 22), VtColors::primary(), 2.0));
    riga->addWidget(scintilla);
    auto *titolo = vtTesto(title, vtFont(16, 700), Qt::white, corpo);
    titolo->setObjectName(QStringLiteral("importProgressTitolo"));
    riga->addWidget(titolo, 1);
    m_percentuale = vtEtichetta(QString(), vtFont(15, 700), VtColors::primary(), corpo);
    m_percentuale->setObjectName(QStringLiteral("importProgressPercentuale"));
    riga->addWidget(m_percentuale);
    l->addLayout(riga);

    m_barra = new VtBarraProgresso(8, VtColors::white(0.10), VtColors::primary(), corpo);
    m_barra->setObjectName(QStringLiteral("importProgressBarra"));
    l->addWidget(m_barra);

    auto *sotto = new QHBoxLayout;
    sotto->setSpacing(10);
    m_spinner = new VtSpinner(14, VtColors::purple(), corpo);
    sotto->addWidget(m_spinner);
    m_passo = vtEtichetta(QString(), vtFont(13), VtColors::white(0.78), corpo);
    m_passo->setObjectName(QStringLiteral("importProgressPasso"));
    sotto->addWidget(m_passo, 1);
    l->addLayout(sotto);

    setPannello(new GlassCard(corpo, QMargins(20, 20, 20, 20), VtColors::alpha(VtColors::dialog(), 0.92)));

    // Connected before avvia(), which emits a first tick before it returns.
    connect(&_c, &VtAnimazione::tick, this, [this] { ridisegna(); });
    // The rise starts as the dialog opens: 0 to 92% in 92% of the full
    // range's time.
    _c.avvia(0.0, kRiposo, qint64(std::llround(kRiposo * kDurataPiena)), easeOut());
    ridisegna();
}

ProgressDialog::~ProgressDialog()
{
    // The pause's callback captures this, so it must not outlive the dialog; m_pausa is 0 again
    // once it has run.
    if (m_pausa)
        Clock::instance().cancel(m_pausa);
}

QString ProgressDialog::percentuale() const
{
    // A value of 0.996 gives 99.6 and reads 100% while completo() is still false.
    return QStringLiteral("%1%").arg(std::llround(progresso() * 100));
}

QString ProgressDialog::passo() const
{
    // A measured text wins over the steps even when it is empty, and stays through the final run.
    if (m_testoMisurato)
        return *m_testoMisurato;
    return stepLabel(m_steps, progresso());
}

bool ProgressDialog::completo() const
{
    return progresso() >= 1.0;
}

QString ProgressDialog::stepLabel(const QStringList &steps, double v)
{
    const int n = int(steps.size());
    if (n == 0)
        return {};
    // With 3 steps, 0.92 gives 2.76 and so index 2; at 1.0 the product 3 is held to 2, the last
    // index. Zero steps must return earlier, as the clamp's upper bound would be -1.
    const int i = int(std::floor(std::clamp(v * n, 0.0, double(n - 1))));
    return steps[i];
}

void ProgressDialog::completa()
{
    if (m_completando || !aperto())
        return;
    m_completando = true;
    disconnect(&_c, &VtAnimazione::finita, this, nullptr);
    // The end of a run is handled only from here on, so the end of the opening rise closes
    // nothing.
    connect(&_c, &VtAnimazione::finita, this, [this] {
        m_pausa = Clock::instance().schedule(kPausa, [this] {
            m_pausa = 0;
            if (aperto())
                done(true);
        });
    });
    // Starts from the value on show, so the bar does not step back: from 0.40 it covers the
    // missing 0.60 in the same 350 ms.
    _c.avvia(_c.valore(), 1.0, kCompletamento, QEasingCurve::Linear);
}

void ProgressDialog::misura(double valore, const QString &testo)
{
    // A late measure must not pull the bar back or cut off the run whose end closes the dialog.
    if (m_completando)
        return;
    m_testoMisurato = testo;
    _c.ferma();
    // Never the full bar before the task ends.
    const double v = std::clamp(valore, 0.0, kRiposo);
    _c.avvia(v, v, 0);
    ridisegna();
}

void ProgressDialog::ridisegna()
{
    const double v = progresso();
    m_percentuale->setText(percentuale());
    m_passo->setText(passo());
    m_barra->setValore(v);
    m_spinner->setColore(v >= 1.0 ? VtColors::accent() : VtColors::purple());
}

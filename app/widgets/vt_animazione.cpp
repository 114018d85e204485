/*
 * Computes a value from elapsed clock time and chains one-shot timers that announce it. avvia()
 * sets the range and the start time, then pianifica() and fotogramma() lead to each other in turn
 * until the duration has passed and finita is emitted. ferma() ends that chain without finita.
 */
#include "widgets/vt_animazione.h"

#include "clock.h"

namespace {
constexpr qint64 kFotogramma = 16;
}

VtAnimazione::VtAnimazione(double valore, QObject *parent) : QObject(parent), m_da(valore), m_a(valore) {}

VtAnimazione::~VtAnimazione()
{
    if (m_timer)
        Clock::instance().cancel(m_timer);
}

void VtAnimazione::avvia(double da, double a, qint64 durataMs, const QEasingCurve &curva)
{
    ferma();
    m_da = da;
    m_a = a;
    m_durata = std::max<qint64>(0, durataMs);
    m_curva = curva;
    m_inizio = Clock::instance().now();
    m_inCorso = true;
    // With no duration, tick and finita are emitted before avvia() returns, so listeners must be
    // connected earlier.
    if (m_durata == 0) {
        fotogramma();
        return;
    }
    emit tick(valore());
    pianifica();
}

void VtAnimazione::ferma()
{
    if (!m_inCorso)
        return;
    // Read while still running: afterwards valore() would give the end value.
    const double v = valore();
    m_inCorso = false;
    m_da = m_a = v;
    if (m_timer) {
        Clock::instance().cancel(m_timer);
        m_timer = 0;
    }
}

double VtAnimazione::valore() const
{
    if (!m_inCorso)
        return m_a;
    const qint64 trascorso = m_inizio.msecsTo(Clock::instance().now());
    if (m_durata <= 0 || trascorso >= m_durata)
        return m_a;
    const double t = std::clamp(double(trascorso) / double(m_durata), 0.0, 1.0);
    return m_da + (m_a - m_da) * m_curva.valueForProgress(t);
}

void VtAnimazione::pianifica()
{
    // The last frame falls exactly at the end, so "finita" comes on time.
    const qint64 resta = m_durata - m_inizio.msecsTo(Clock::instance().now());
    // A 40 ms run has frames at 16, 32 and 40 ms when the timers fire on time.
    m_timer = Clock::instance().schedule(std::clamp<qint64>(resta, 0, kFotogramma), [this] {
        m_timer = 0;
        fotogramma();
    });
}

void VtAnimazione::fotogramma()
{
    if (!m_inCorso)
        return;
    if (m_inizio.msecsTo(Clock::instance().now()) >= m_durata) {
        m_inCorso = false;
        m_da = m_a;
        emit tick(m_a);
        emit finita();
        return;
    }
    emit tick(valore());
    pianifica();
}

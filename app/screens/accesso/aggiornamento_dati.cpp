#include "screens/accesso/aggiornamento_dati.h"

#include "services/fatture/ricostruzione_viste.h"
#include "widgets/import_progress.h"

#include <QLocale>
#include <QWidget>

AggiornamentoDati::AggiornamentoDati(QWidget *finestra) : QObject(finestra), m_finestra(finestra)
{
    setObjectName(QStringLiteral("aggiornamentoDati"));
    connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, this,
            &AggiornamentoDati::aggiorna);
    aggiorna();
}

QString AggiornamentoDati::testo(qint64 fatti, qint64 totale)
{
    const QLocale it(QLocale::Italian, QLocale::Italy);
    return QStringLiteral("Aggiorno i tuoi dati… %1 di %2").arg(it.toString(fatti), it.toString(totale));
}

void AggiornamentoDati::aggiorna()
{
    if (!ricostruzione_viste::attesa()) {
        if (m_dialogo && m_dialogo->aperto())
            m_dialogo->completa();
        m_dialogo = nullptr;
        return;
    }
    if (!m_dialogo) {
        m_dialogo = new ProgressDialog(m_finestra, QStringLiteral("Aggiornamento dei dati"), {});
        m_dialogo->setObjectName(QStringLiteral("aggiornamentoDatiDialog"));
        m_dialogo->open();
    }
    const ricostruzione_viste::Avanzamento a = ricostruzione_viste::avanzamento();
    m_dialogo->misura(a.totale > 0 ? double(a.fatti) / double(a.totale) : 0.0, testo(a.fatti, a.totale));
}

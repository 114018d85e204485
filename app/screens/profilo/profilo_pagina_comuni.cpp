/*
 * Frames a page and keeps one body at a time inside it. monta has to come first, since it sets the
 * container mostra fills and the read the error view repeats.
 */
#include "screens/profilo/profilo_pagina_comuni.h"

#include "screens/profilo/profilo_comuni.h"
#include "widgets/errore_caricamento.h"
#include "widgets/vt_lista.h"

#include <QVBoxLayout>
#include <QWidget>

namespace profilo_ui {

void ContornoPagina::monta(QWidget *pagina, const QString &titolo, const QString &nomeTestata,
                           std::function<void()> carica)
{
    m_carica = std::move(carica);
    m_contenitore = vtCorniceConViste(pagina, titolo, nomeTestata);
    caricaInCoda(pagina, m_carica);
}

QWidget *ContornoPagina::corpo(const std::optional<QString> &errore, bool caricato, const TestiCarica &testi,
                               const std::function<QWidget *()> &colonna) const
{
    if (errore)
        return new ErroreCaricamento(testi.titoloErrore, testi.testoErrore, *errore, m_carica);
    if (!caricato)
        return vtVistaInAttesa(testi.nomeAttesa);
    return colonna();
}

void ContornoPagina::mostra(QWidget *corpo)
{
    // m_corpo still points to the old body here, so it moves on only after the swap.
    vtCambiaVista(m_contenitore, m_corpo, corpo);
    m_corpo = corpo;
}

} // namespace profilo_ui

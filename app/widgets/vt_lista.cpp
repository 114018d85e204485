/*
 * Swaps the contents of layouts while signals from the old widgets may still be running, and
 * builds the page frame and waiting views that go in them. Removal goes through vtScarta(), which
 * detaches now and destroys later.
 */
#include "widgets/vt_lista.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"

#include <QBoxLayout>
#include <QVBoxLayout>

void vtScarta(QWidget *w)
{
    w->hide();
    w->setParent(nullptr);
    // Runs once control is back in the event loop, after the current click handler has returned.
    w->deleteLater();
}

void vtSvuotaLista(QBoxLayout *lista)
{
    // takeAt() hands over the item, hence the delete below; stretches have no widget and are
    // simply freed.
    while (QLayoutItem *item = lista->takeAt(0)) {
        if (QWidget *w = item->widget())
            vtScarta(w);
        delete item;
    }
}

void vtCambiaVista(QBoxLayout *layout, QWidget *vecchio, QWidget *nuovo)
{
    if (vecchio) {
        layout->removeWidget(vecchio);
        vtScarta(vecchio);
    }
    layout->addWidget(nuovo);
}

QVBoxLayout *vtCorniceConViste(QWidget *schermata, const QString &titolo, const QString &nomeTestata)
{
    auto *dentro = new QWidget;
    auto *viste = new QVBoxLayout(dentro);
    viste->setContentsMargins(0, 0, 0, 0);
    auto *testata = new VtTestataPagina(titolo);
    testata->setObjectName(nomeTestata);
    vtCorniceSchermata(schermata, testata, dentro);
    return viste;
}

QWidget *vtVistaInAttesa(const QString &nome)
{
    auto *attesa = new QWidget;
    attesa->setObjectName(nome);
    auto *l = new QVBoxLayout(attesa);
    l->addStretch(1);
    l->addWidget(new VtSpinner(36, VtColors::primary()), 0, Qt::AlignCenter);
    l->addStretch(1);
    return attesa;
}

void vtListaInAttesa(QBoxLayout *lista, const QString &nome)
{
    auto *s = new VtSpinner(32, VtColors::primary());
    s->setObjectName(nome);
    // Spare height splits one to two: of 300 px, 100 go above and 200 below.
    lista->addStretch(1);
    lista->addWidget(s, 0, Qt::AlignHCenter);
    lista->addStretch(2);
}

#include "widgets/vt_lista.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_spinner.h"

#include <QBoxLayout>

void vtSvuotaLista(QBoxLayout *lista)
{
    while (QLayoutItem *item = lista->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void vtListaInAttesa(QBoxLayout *lista, const QString &nome)
{
    auto *s = new VtSpinner(32, VtColors::primary());
    s->setObjectName(nome);
    lista->addStretch(1);
    lista->addWidget(s, 0, Qt::AlignHCenter);
    lista->addStretch(2);
}

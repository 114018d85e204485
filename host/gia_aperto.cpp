/*
 * Lays a message dialog over an otherwise empty window and ties the two together, so that
 * answering the dialog also closes the window behind it.
 */
#include "gia_aperto.h"

#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"

QWidget *mostraGiaAperto(const QString &messaggio)
{
    // The theme the main window would have installed.
    VtTheme::installa();
    auto *finestra = new GlassBackground;
    finestra->setObjectName(QStringLiteral("giaAperto"));
    finestra->setWindowTitle(QStringLiteral("Vantoro"));
    // giaAperto drops the returned pointer, so nobody else frees the window.
    finestra->setAttribute(Qt::WA_DeleteOnClose);
    finestra->resize(560, 280);
    finestra->show();

    auto *dialogo = new VtDialog(finestra);
    dialogo->setObjectName(QStringLiteral("giaApertoDialogo"));
    dialogo->setTesto(messaggio);
    dialogo->setChiudibileFuori(false);
    dialogo->aggiungiAzione(QStringLiteral("OK"), QVariant(true), VtStileBottone::pieno, QStringLiteral("giaApertoOk"));
    // Whatever the dialog's result; otherwise OK would leave the empty window open and the program
    // running.
    QObject::connect(dialogo, &VtModal::finished, finestra, &QWidget::close);
    dialogo->open();
    return finestra;
}

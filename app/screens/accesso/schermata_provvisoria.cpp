#include "screens/accesso/schermata_provvisoria.h"

#include "widgets/glass.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include <QPushButton>
#include <QVBoxLayout>

SchermataProvvisoria::SchermataProvvisoria(QString schermata, const QString &titolo, const QString &sottotitolo,
                                           std::optional<Azione> azione, QWidget *parent)
    : QWidget(parent), m_schermata(std::move(schermata)), m_titolo(titolo)
{
    setObjectName(QStringLiteral("schermataProvvisoria"));
    setProperty("schermata", m_schermata);

    QList<QWidget *> azioni;
    if (azione) {
        auto *b = vtBottone(azione->etichetta, VtStileBottone::pieno);
        b->setObjectName(QStringLiteral("schermataProvvisoriaAzione"));
        if (!azione->icona.isEmpty()) {
            b->setIcon(vtIcon(azione->icona));
            b->setIconSize(QSize(18, 18));
        }
        auto onTap = azione->onTap;
        connect(b, &QPushButton::clicked, this, [onTap] {
            if (onTap)
                onTap();
        });
        azioni << b;
    }

    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    auto *vuoto = new VtVuoto(vtIcon(QStringLiteral("construction")), QStringLiteral("In preparazione"),
                              QStringLiteral("Questa sezione arriva con uno dei prossimi aggiornamenti di Vantoro."));
    l->addWidget(new GlassCard(vuoto));
    l->addStretch(1);

    vtCorniceSchermata(this, new VtTestataPagina(titolo, sottotitolo, azioni), contenuto);
}

/*
 * Screen that reads a bank statement, pairs its transactions with open invoices and records the
 * confirmed pairs as payments. The screen owns the rows and the two lists of open invoices; the
 * table model, its delegate and the pairing dialog read from it and hand changes back through its
 * methods. An import goes from file choice through _leggi, _conAperte and _prepara to _mostra,
 * which swaps the result in, and _conferma writes the ticked rows. The long jobs are coroutines,
 * so after each wait they check that the screen still exists, and m_busy keeps them from
 * overlapping. Changes to state are followed by _aggiorna, which derives labels, visibility and
 * enabling from it.
 */
#include "screens/cassa/riconciliazione_screen.h"
#include "utils/data_italiana.h"

#include "screens/cassa/riconciliazione_lettura.h"
#include "services/cassa/estratto_conto_import_service.h"
#include "services/cassa/letture_ricordate.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/glass.h"
#include "widgets/import_progress.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ombre.h"
#include "widgets/vt_page.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "platform/store/in_disparte.h"
#include "spawn.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Green is for amounts above zero; the others, zero included, take the amber, which also colours
// the notice asking how to read the file.
const QColor kRiconciliazioneVerde(0x45, 0xD4, 0x83);
const QColor kRiconciliazioneAmbra(0xFF, 0xB4, 0x50);
// Side in pixels of the close icon on a paired row; painting, clicks and tooltips all get it
// through rettangoloChiudi, so they stay aligned.
constexpr int kRiconciliazioneLatoChiudi = 18;

// The order here is the order on screen. ricColTotale is a count rather than a column and must
// stay last, because columnCount and cambiata work from it.
enum RiconciliazioneColonna { ricColSpunta, ricColData, ricColDescrizione, ricColImporto, ricColFattura, ricColTotale };

// A missing invoice number becomes a dash, so the text keeps its shape. The cell, its tooltip, the
// pairing dialog and the question about an excess all use this one wording.
QString riconciliazioneTestoFattura(const ScadenzaFattura &f)
{
    return QStringLiteral("N. ") + f.numero.value_or(QStringLiteral("—")) + QStringLiteral(" · ") + f.controparte;
}

// How the pair was found, for the tooltip of the invoice cell.
QString riconciliazioneTestoGrado(const RigaRic &r)
{
    // A row without a grade, such as one never paired or one whose pair was removed, gets no
    // explanation.
    if (!r.grado)
        return {};
    const GradoAbbinamento &g = *r.grado;
    // The wording depends on what the amount was compared with: the invoice total, what is left of
    // an invoice paid in part, or the plain amount of an invoice with nothing special about it.
    QString t = g.base == BaseAbbinamento::totale
                    ? QStringLiteral("Sul totale della fattura")
                    : (r.fattura && r.fattura->parziale() ? QStringLiteral("Sul residuo della fattura")
                                                          : QStringLiteral("Sull'importo della fattura"));
    // Anything under half a cent reads as equal, so a rounding trace such as 0.004 is not printed
    // as a difference, while 0.02 is.
    t += g.differenza < 0.005 ? QStringLiteral(", importo uguale")
                              : QStringLiteral(", differenza ") + euro2(g.differenza);
    // The sign tells the side: 3 gives "3 giorni dopo", -1 is turned positive and gives "1 giorno
    // prima", and 0 is the same day.
    if (g.giorni == 0)
        t += QStringLiteral(", stesso giorno");
    else if (g.giorni > 0)
        t += QStringLiteral(", ") + QString::number(g.giorni) +
             (g.giorni == 1 ? QStringLiteral(" giorno dopo") : QStringLiteral(" giorni dopo"));
    else
        t += QStringLiteral(", ") + QString::number(-g.giorni) +
             (g.giorni == -1 ? QStringLiteral(" giorno prima") : QStringLiteral(" giorni prima"));
    t += QStringLiteral(" la fattura.");
    // A hand-made pair that covers part of the invoice also announces the partial payment. The
    // outcome comes from the same esitoManuale call that _conferma uses, so the tooltip and the
    // write agree.
    if (r.manuale() && AbbinatoreBancario::esitoManuale(r.movimento, *r.fattura) == EsitoManuale::acconto)
        t += QStringLiteral(" Confermando si registra un acconto di ") + euro2(std::abs(r.movimento.importo)) +
             QStringLiteral(".");
    return t;
}

} // namespace

// ---- the table ---------------------------------------------------------------

class RiconciliazioneModello : public QAbstractTableModel {
public:
    // The model keeps no rows of its own: it reads the screen's list at each call, so whoever
    // changes that list must then call ricarica or cambiata for the view to follow.
    explicit RiconciliazioneModello(RiconciliazioneScreen *schermo) : m_schermo(schermo) {}

    // For changes that touch the list as a whole, such as a new file, a new calculation or
    // confirmed rows leaving. The reset makes the view ask again for row count, flags and
    // contents.
    void ricarica()
    {
        beginResetModel();
        endResetModel();
    }
    // The whole row is announced, not one cell, since pairing also changes whether the tick box is
    // enabled and how it is drawn.
    void cambiata(int riga) { emit dataChanged(index(riga, 0), index(riga, ricColTotale - 1)); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent means a cell is being asked for children; a flat table must answer zero,
        // here and in columnCount.
        return parent.isValid() ? 0 : int(m_schermo->righe().size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ricColTotale; }

    QVariant headerData(int sezione, Qt::Orientation o, int ruolo) const override
    {
        if (o != Qt::Horizontal)
            return {};
        if (ruolo == Qt::DisplayRole) {
            switch (sezione) {
            case ricColData:
                return QStringLiteral("Data");
            case ricColDescrizione:
                return QStringLiteral("Descrizione");
            case ricColImporto:
                return QStringLiteral("Importo");
            case ricColFattura:
                return QStringLiteral("Fattura abbinata");
            // The tick column has no title.
            default:
                return QString();
            }
        }
        // The amount header is aligned right like the figures under it.
        if (ruolo == Qt::TextAlignmentRole)
            return QVariant::fromValue(sezione == ricColImporto ? Qt::AlignRight | Qt::AlignVCenter
                                                                : Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &i) const override
    {
        if (!i.isValid())
            return Qt::NoItemFlags;
        // The tick cell is enabled when the row has a pair, and the invoice cell when no answer
        // about the file is pending; date, description and amount are enabled on any row.
        Qt::ItemFlags f = Qt::ItemIsSelectable;
        const RigaRic &r = m_schermo->righe()[i.row()];
        // No pairing by hand while the file's reading waits for an answer.
        if ((i.column() != ricColSpunta || r.abbinata()) && !(i.column() == ricColFattura && m_schermo->daRispondere()))
            f |= Qt::ItemIsEnabled;
        // Checkable does not mean enabled: a row without a pair still has the box, so the delegate
        // tests the enabled flag before toggling it.
        if (i.column() == ricColSpunta)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    QVariant data(const QModelIndex &i, int ruolo) const override
    {
        // The row is compared with the screen's current list, so an index kept from before the
        // list shrank yields an empty value instead of reading past the end.
        if (!i.isValid() || i.row() >= rowCount())
            return {};
        const RigaRic &r = m_schermo->righe()[i.row()];
        switch (i.column()) {
        case ricColSpunta:
            // Both conditions are needed, so a row without a pair shows no tick whatever its flag
            // holds.
            if (ruolo == Qt::CheckStateRole)
                return r.selezionata && r.abbinata() ? Qt::Checked : Qt::Unchecked;
            break;
        case ricColData:
            if (ruolo == Qt::DisplayRole)
                return DataItaliana::testo(r.movimento.data);
            break;
        case ricColDescrizione:
            if (ruolo == Qt::DisplayRole)
                return r.movimento.descrizione;
            if (ruolo == Qt::ToolTipRole && !r.movimento.descrizione.isEmpty())
                return vtSuggerimentoPiano(r.movimento.descrizione);
            break;
        case ricColImporto:
            if (ruolo == Qt::DisplayRole)
                return euro2(r.movimento.importo);
            if (ruolo == Qt::ForegroundRole)
                return r.movimento.importo > 0 ? kRiconciliazioneVerde : kRiconciliazioneAmbra;
            if (ruolo == Qt::FontRole)
                return vtFont(14, 700);
            if (ruolo == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            break;
        case ricColFattura:
            // The delegate paints this column by itself; this text serves those who ask the model
            // directly. It has to be kept in step with the delegate's wording.
            if (ruolo == Qt::DisplayRole)
                return r.fattura ? riconciliazioneTestoFattura(*r.fattura) : QStringLiteral("Abbina…");
            break;
        default:
            break;
        }
        return {};
    }

    bool setData(const QModelIndex &i, const QVariant &valore, int ruolo) override
    {
        if (!i.isValid() || i.column() != ricColSpunta || ruolo != Qt::CheckStateRole)
            return false;
        // No dataChanged is sent from here, because setSelezionata announces the row itself
        // through cambiata and also refreshes the counts in the footer.
        m_schermo->setSelezionata(i.row(), valore.toInt() == Qt::Checked);
        return true;
    }

private:
    RiconciliazioneScreen *m_schermo;
};

namespace {

// The invoice cell: "Abbina…" with a link icon on a row not paired; the
// sparkle of an automatic pair, the invoice and the close button on a
// paired row.
class RiconciliazioneDelegato : public QStyledItemDelegate {
public:
    RiconciliazioneDelegato(RiconciliazioneScreen *schermo, QObject *parent)
        : QStyledItemDelegate(parent), m_schermo(schermo)
    {
    }

    // Shared by painting, clicks and tooltips. For a cell at 0,0 measuring 260 by 44, right() is
    // 259 and the vertical centre 21, so the icon starts at x 259 - 18 - 8 = 233 and y 21 - 9 =
    // 12.
    static QRect rettangoloChiudi(const QRect &cella)
    {
        const int lato = kRiconciliazioneLatoChiudi;
        return QRect(cella.right() - lato - 8, cella.center().y() - lato / 2, lato, lato);
    }

    // Used for drawing alone: a click anywhere in the tick cell counts, not just on these 18
    // pixels.
    static QRect rettangoloSpunta(const QRect &cella)
    {
        return QRect(cella.center().x() - 9, cella.center().y() - 9, 18, 18);
    }

    // The tick box as the theme's check boxes: a rounded outline, pink and
    // ticked when on, faint when the row has no pair.
    void dipingiSpunta(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &i) const
    {
        const RigaRic &r = m_schermo->righe()[i.row()];
        // The enabled state matters beyond the pair, because the table is disabled while the
        // screen is busy and the ticks must then look faint without disappearing.
        const bool attivo = r.abbinata() && (opzione.state & QStyle::State_Enabled);
        const bool spuntata = r.abbinata() && r.selezionata;
        // The inset of one pixel leaves room for the two-pixel pen, which spreads one pixel on
        // each side of the outline; 18 becomes 16 and the stroke stays inside the rectangle.
        const QRectF box = QRectF(rettangoloSpunta(opzione.rect)).adjusted(1, 1, -1, -1);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (spuntata) {
            p->setPen(Qt::NoPen);
            p->setBrush(attivo ? VtColors::primary() : VtColors::alpha(VtColors::primary(), 0.45));
            p->drawRoundedRect(box, 5, 5);
            // One pixel less on each side turns the 16-pixel box into 14, the size of the
            // requested pixmap, so the tick is not scaled.
            p->drawPixmap(box.adjusted(1, 1, -1, -1).toRect(),
                          vtIcon(QStringLiteral("check"), Qt::black).pixmap(14, 14));
        } else {
            p->setPen(QPen(attivo ? VtColors::textDim() : VtColors::white(0.22), 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(box, 5, 5);
        }
        p->restore();
    }

    // Only the tick and invoice columns are drawn by hand; the others go to the standard delegate,
    // which takes text, colour, font and alignment from the model.
    void paint(QPainter *p, const QStyleOptionViewItem &opzione, const QModelIndex &i) const override
    {
        if (i.column() == ricColSpunta) {
            dipingiSpunta(p, opzione, i);
            return;
        }
        if (i.column() != ricColFattura) {
            QStyledItemDelegate::paint(p, opzione, i);
            return;
        }
        const RigaRic &r = m_schermo->righe()[i.row()];
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QRect area = opzione.rect.adjusted(8, 0, -8, 0);
        // False while the table is busy or the file still waits for an answer, and then the link
        // and its text turn muted.
        const bool attivo = opzione.state & QStyle::State_Enabled;
        if (!r.fattura) {
            const QColor colore = attivo ? VtColors::primary() : VtColors::textMut();
            const QRect icona(area.left(), area.center().y() - 9, 18, 18);
            p->drawPixmap(icona, vtIcon(QStringLiteral("link"), colore).pixmap(18, 18));
            p->setFont(vtFont(14, 700));
            p->setPen(colore);
            // The 24 pixels are the 18 of the icon and a gap of 6.
            p->drawText(area.adjusted(24, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Abbina…"));
        } else {
            if (r.automatica) {
                const QRect icona(area.left(), area.center().y() - 8, 16, 16);
                p->drawPixmap(icona, vtIcon(QStringLiteral("auto_awesome"), VtColors::primary()).pixmap(16, 16));
                // Only automatic pairs give up this room, 16 for the icon and 6 of gap; a pair
                // made by hand starts its text at the left margin.
                area.adjust(22, 0, 0, 0);
            }
            const QRect chiudi = rettangoloChiudi(opzione.rect);
            // The text area ends 8 pixels before the close icon, and eliding to that width keeps a
            // long name from running beneath it.
            area.setRight(chiudi.left() - 8);
            p->setFont(vtFont(13.5, 500));
            p->setPen(Qt::white);
            p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                        vtElidi(p->fontMetrics(), riconciliazioneTestoFattura(*r.fattura), area.width()));
            p->drawPixmap(chiudi, vtIcon(QStringLiteral("close"), VtColors::textDim()).pixmap(chiudi.size()));
        }
        p->restore();
    }

    // Handles clicks in the cells drawn by hand, where no real widgets exist. Returning true means
    // the event has been dealt with here; false leaves it to the view.
    bool editorEvent(QEvent *e, QAbstractItemModel *m, const QStyleOptionViewItem &opzione,
                     const QModelIndex &i) override
    {
        if (i.column() == ricColSpunta && e->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(e);
            // The toggle takes place on release, with the left button, with the pointer still in
            // the cell and on an enabled box, so dragging out of the cell before letting go
            // cancels it.
            if (mouse->button() == Qt::LeftButton && opzione.rect.contains(mouse->position().toPoint()) &&
                (m->flags(i) & Qt::ItemIsEnabled)) {
                // The current state is read from the model and its opposite written back, so the
                // delegate holds no state that could drift from the rows.
                const bool on = m->data(i, Qt::CheckStateRole).toInt() == Qt::Checked;
                m->setData(i, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            }
            return true;
        }
        if (i.column() == ricColSpunta &&
            (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick))
            return true;
        if (i.column() != ricColFattura || e->type() != QEvent::MouseButtonRelease)
            return QStyledItemDelegate::editorEvent(e, m, opzione, i);
        // While a job is running the click is consumed without effect, so that neither a dialog
        // nor a removal can start.
        if (m_schermo->busy())
            return true;
        const auto *mouse = static_cast<QMouseEvent *>(e);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const RigaRic &r = m_schermo->righe()[i.row()];
        const int riga = i.row();
        // The removal runs later from the event queue, when the screen may be gone, hence the
        // guarded pointer. Only the row number travels with it, and rimuoviAbbinamento checks
        // range and busy state again.
        QPointer<RiconciliazioneScreen> schermo(m_schermo);
        if (!r.fattura) {
            spawn(m_schermo->abbinaManuale(riga), lcCassa(), QStringLiteral("[riconciliazione]"));
            return true;
        }
        // The target is 4 pixels wider on each side than the drawing, 26 by 26 instead of 18 by
        // 18, to make it easier to hit. helpEvent uses the same margin, so the tooltip appears
        // exactly where a click removes.
        if (rettangoloChiudi(opzione.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint())) {
            // After the event: the row goes, with the cell being clicked.
            QMetaObject::invokeMethod(
                m_schermo,
                [schermo, riga] {
                    if (schermo)
                        schermo->rimuoviAbbinamento(riga);
                },
                Qt::QueuedConnection);
            return true;
        }
        // A click on the text of a paired row does nothing here: to choose another invoice, the
        // pair is removed first.
        return false;
    }

    // The text depends on where the pointer is inside the cell, which a tooltip from the model
    // could not tell: unpaired, over the close icon, or over the invoice.
    bool helpEvent(QHelpEvent *e, QAbstractItemView *vista, const QStyleOptionViewItem &opzione,
                   const QModelIndex &i) override
    {
        if (i.column() != ricColFattura)
            return QStyledItemDelegate::helpEvent(e, vista, opzione, i);
        const RigaRic &r = m_schermo->righe()[i.row()];
        QString testo;
        if (!r.fattura)
            testo = QStringLiteral("Abbina a mano a una fattura aperta");
        else if (rettangoloChiudi(opzione.rect).adjusted(-4, -4, 4, 4).contains(e->pos()))
            testo = QStringLiteral("Rimuovi abbinamento");
        else
            testo = vtSuggerimentoPiano(riconciliazioneTestoFattura(*r.fattura) + QStringLiteral("\n") +
                                        riconciliazioneTestoGrado(r));
        QToolTip::showText(e->globalPos(), testo.trimmed(), vista);
        return true;
    }

private:
    RiconciliazioneScreen *m_schermo;
};

// One invoice in the pairing dialog.
class RiconciliazioneCandidato : public VtToccabile {
public:
    // Builds the tile from plain labels. The tile reports a click but does not know the dialog;
    // the dialog connects it to the key of the invoice.
    explicit RiconciliazioneCandidato(const ScadenzaFattura &f)
    {
        setObjectName(QStringLiteral("abbinaCandidato"));
        setCursor(Qt::PointingHandCursor);
        setProperty("fatturaId", f.id);
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(12, 10, 12, 10);
        l->setSpacing(12);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        auto *titolo = vtEtichetta(riconciliazioneTestoFattura(f), vtFont(14, 600), Qt::white);
        titolo->setObjectName(QStringLiteral("abbinaTitolo"));
        // The title's own width is ignored, so a long name cannot widen the list and push the
        // amounts out of view.
        titolo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        testi->addWidget(titolo);
        auto *sotto = vtEtichetta(QStringLiteral("Scad. ") + DataItaliana::testo(ore_locali::giorno(f.scadenza)),
                                  vtFont(12.5), VtColors::textMut());
        testi->addWidget(sotto);
        l->addLayout(testi, 1);
        // What is still to pay, the total beneath when part of it is paid.
        auto *importi = new QVBoxLayout;
        importi->setSpacing(2);
        auto *importo = vtEtichetta(euro2(AbbinatoreBancario::daAbbinare(f)), vtFont(14, 800), Qt::white);
        importo->setObjectName(QStringLiteral("abbinaImporto"));
        importo->setAlignment(Qt::AlignRight);
        importi->addWidget(importo);
        if (f.parziale()) {
            auto *totale =
                vtEtichetta(QStringLiteral("residuo su ") + euro2(f.importo), vtFont(12), VtColors::textMut());
            totale->setAlignment(Qt::AlignRight);
            importi->addWidget(totale);
        }
        l->addLayout(importi);
        // The labels let the mouse through, so that the tile gets click and hover. The loop comes
        // after both inner layouts are attached, because only then are their labels children of
        // the tile and found here.
        for (QLabel *e : findChildren<QLabel *>())
            e->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The size comes from the layout inside, since the tile has no text or icon of its own to
    // measure.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest nothing is drawn and the dialog shows through; the light background marks the
        // tile under the mouse or with keyboard focus.
        if (!underMouse() && !hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::white(0.07));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_riconciliazione_screen {
// Result of the dialog: the key of the chosen invoice as a string, or an invalid QVariant on
// "Annulla". It works on its own copy of the candidates, so the caller must look the key up and
// check the row again afterwards.
class RiconciliazioneDialogAbbina : public VtDialog {
public:
    RiconciliazioneDialogAbbina(QWidget *contesto, QList<ScadenzaFattura> candidati)
        : VtDialog(contesto, QStringLiteral("Abbina a fattura")), m_candidati(std::move(candidati))
    {
        setObjectName(QStringLiteral("dialogAbbina"));
        auto *corpo = new QWidget;
        auto *l = new QVBoxLayout(corpo);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        m_cerca = vtCampoCerca(QStringLiteral("abbinaCerca"), QStringLiteral("Cerca per cliente o numero…"));
        l->addWidget(m_cerca);
        auto *elenco = new QWidget;
        m_elenco = new QVBoxLayout(elenco);
        m_elenco->setContentsMargins(0, 0, 0, 0);
        m_elenco->setSpacing(0);
        auto *scorri = vtScorrevole(elenco);
        scorri->setObjectName(QStringLiteral("abbinaElenco"));
        scorri->setMinimumHeight(260);
        l->addWidget(scorri, 1);
        setContenuto(corpo);
        aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo, QStringLiteral("abbinaAnnulla"));
        // The list is rebuilt at each keystroke; the call below fills it the first time, with the
        // search still empty.
        connect(m_cerca, &QLineEdit::textChanged, this, [this] { elenca(); });
        elenca();
    }

    // Exposed so that _abbinaManuale can put the cursor in the field once the dialog is open.
    QLineEdit *cerca() const { return m_cerca; }

private:
    // Rebuilds the visible list from the complete one, so deleting a letter of the search brings
    // back what it had excluded.
    void elenca()
    {
        while (QLayoutItem *it = m_elenco->takeAt(0)) {
            if (QWidget *w = it->widget()) {
                // deleteLater waits for the event loop, so without hiding them the old tiles could
                // still be seen among the new ones for a moment.
                w->hide();
                w->deleteLater();
            }
            // takeAt gives up ownership of the layout item, which has to be deleted apart from its
            // widget. Spacings and the final stretch have no widget and go by this line alone.
            delete it;
        }
        const QList<ScadenzaFattura> visibili = AbbinatoreBancario::cerca(m_candidati, m_cerca->text());
        // The same message covers both cases: no candidates at all, and a search that matches none
        // of them.
        if (visibili.isEmpty()) {
            auto *nessuna =
                vtEtichetta(QStringLiteral("Nessuna fattura aperta disponibile."), vtFont(13.5), VtColors::textDim());
            nessuna->setObjectName(QStringLiteral("abbinaNessuna"));
            nessuna->setAlignment(Qt::AlignCenter);
            m_elenco->addSpacing(24);
            m_elenco->addWidget(nessuna);
        }
        for (int i = 0; i < visibili.size(); ++i) {
            if (i > 0) {
                auto *linea = new QWidget;
                linea->setFixedHeight(1);
                linea->setAutoFillBackground(true);
                QPalette pal = linea->palette();
                pal.setColor(QPalette::Window, VtColors::glassBorder());
                linea->setPalette(pal);
                m_elenco->addWidget(linea);
            }
            auto *c = new RiconciliazioneCandidato(visibili[i]);
            // The key is captured by value, as the filtered list lives only until the end of this
            // method, while the click comes later.
            const QString chiave = AbbinatoreBancario::chiave(visibili[i]);
            connect(c, &QAbstractButton::clicked, this, [this, chiave] { done(QVariant(chiave)); });
            m_elenco->addWidget(c);
        }
        // Takes up the spare height, so a few results stay at the top instead of spreading out.
        m_elenco->addStretch(1);
    }

    QList<ScadenzaFattura> m_candidati;
    QLineEdit *m_cerca = nullptr;
    QVBoxLayout *m_elenco = nullptr;
};
} // namespace detail_riconciliazione_screen
using detail_riconciliazione_screen::RiconciliazioneDialogAbbina;

// ---- rules, callable without a window -------------------------------------------

const std::vector<std::pair<double, QString>> &RiconciliazioneScreen::_sceltaTolleranza()
{
    // Each entry is the value in euro given to the pairing and the label shown for it. The list is
    // static, so the returned reference stays valid.
    static const std::vector<std::pair<double, QString>> scelte{{0.0, QStringLiteral("Esatta")},
                                                                {0.02, QStringLiteral("± 0,02 €")},
                                                                {0.50, QStringLiteral("± 0,50 €")},
                                                                {1.00, QStringLiteral("± 1,00 €")},
                                                                {5.00, QStringLiteral("± 5,00 €")}};
    return scelte;
}

const std::vector<std::pair<int, QString>> &RiconciliazioneScreen::_sceltaFinestra()
{
    // The last choice is still a limit: "Qualsiasi" stands for 3650 days, ten years of 365, which
    // lets the pairing treat all entries alike, as a number of days.
    static const std::vector<std::pair<int, QString>> scelte{{30, QStringLiteral("30 giorni")},
                                                             {60, QStringLiteral("60 giorni")},
                                                             {90, QStringLiteral("90 giorni")},
                                                             {180, QStringLiteral("180 giorni")},
                                                             {3650, QStringLiteral("Qualsiasi")}};
    return scelte;
}

QString RiconciliazioneScreen::_testoPiede(int abbinati, int movimenti)
{
    return NumeroItaliano::conteggio(abbinati, QStringLiteral("abbinato"), QStringLiteral("abbinati")) +
           QStringLiteral(" · ") +
           NumeroItaliano::conteggio(movimenti, QStringLiteral("movimento"), QStringLiteral("movimenti"));
}

QString RiconciliazioneScreen::_testoConferma(int n)
{
    return QStringLiteral("Conferma ") +
           NumeroItaliano::conteggio(n, QStringLiteral("abbinamento"), QStringLiteral("abbinamenti"));
}

// ---- the screen --------------------------------------------------------------------

RiconciliazioneScreen::RiconciliazioneScreen(QWidget *parent) : QWidget(parent)
{
    setProperty("schermata", QStringLiteral("RiconciliazioneScreen"));
    // The callbacks that start coroutines hold this guarded pointer rather than a bare one, and
    // give up if the screen has been destroyed.
    QPointer<RiconciliazioneScreen> self(this);
    // One callback for both ways into an import, the button of the empty page and "Cambia file".
    // The busy test avoids starting a coroutine that would return at once.
    const auto importa = [self] {
        if (self && !self->m_busy)
            spawn(self->_importa(), lcCassa(), QStringLiteral("[riconciliazione]"));
    };

    m_cambiaFile = new VtBottoneTenue(vtIcon(QStringLiteral("upload")), QStringLiteral("Cambia file"), importa);
    m_cambiaFile->setObjectName(QStringLiteral("riconciliazioneCambiaFile"));
    m_cambiaFile->hide();
    m_comeHoLetto = new VtBottoneTenue(vtIcon(QStringLiteral("rule")), QStringLiteral("Come ho letto il file"), [self] {
        if (self && !self->m_busy)
            spawn(self->_rivediLettura(), lcCassa(), QStringLiteral("[riconciliazione]"));
    });
    m_comeHoLetto->setObjectName(QStringLiteral("riconciliazioneComeHoLetto"));
    m_comeHoLetto->hide();
    auto *testata =
        new VtTestataPagina(QStringLiteral("Riconciliazione bancaria"),
                            QStringLiteral("Importa l'estratto conto e abbina i movimenti alle fatture aperte."),
                            {m_comeHoLetto, m_cambiaFile});
    testata->setObjectName(QStringLiteral("riconciliazioneTestata"));
    testata->header()->setOcchiello(QStringLiteral("Gestione"));

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("riconciliazioneCorpo"));
    // The order in which pages are added matters: the empty page becomes index 0 and the work page
    // index 1, and _aggiorna switches between them by those numbers.
    m_viste = new QStackedLayout(corpo);

    // Before the first statement.
    m_importaVuoto =
        new VtBusyButton(QStringLiteral("Importa estratto conto"), nullptr, VtBusyButton::Spinner::alPostoDellIcona);
    m_importaVuoto->setObjectName(QStringLiteral("riconciliazioneImporta"));
    VtOmbre::applica(m_importaVuoto, {VtOmbra{VtColors::alpha(VtColors::primary(), 0.55), QPointF(0, 5), 14, -2}}, 22);
    m_importaVuoto->setIcon(vtIcon(QStringLiteral("upload_file"), Qt::black));
    connect(m_importaVuoto, &QPushButton::clicked, this, importa);
    auto *vuoto = new VtVuoto(vtIcon(QStringLiteral("account_balance")), QStringLiteral("Concilia incassi e pagamenti"),
                              QStringLiteral("Scarica dalla banca l'estratto conto in QIF (Microsoft Money) o in CSV. "
                                             "Abbino io i movimenti alle fatture aperte per importo e data: tu regoli "
                                             "le tolleranze e confermi in blocco."),
                              m_importaVuoto);
    vuoto->setObjectName(QStringLiteral("riconciliazioneVuoto"));
    auto *paginaVuota = new QWidget;
    auto *pv = new QVBoxLayout(paginaVuota);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->addWidget(new GlassCard(vuoto));
    pv->addStretch(1);
    m_viste->addWidget(paginaVuota);

    // After it: rules, table, footer.
    auto *lavoro = new QWidget;
    lavoro->setObjectName(QStringLiteral("riconciliazioneLavoro"));
    auto *ll = new QVBoxLayout(lavoro);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(12);

    m_barra = new QWidget;
    m_barra->setObjectName(QStringLiteral("riconciliazioneRegole"));
    auto *bl = new QHBoxLayout(m_barra);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(10);
    bl->addWidget(vtEtichettaIcona(QStringLiteral("tune"), 20, VtColors::textDim()));
    bl->addWidget(new VtOcchiello(QStringLiteral("Regole")));
    bl->addSpacing(10);
    bl->addWidget(new VtOcchiello(QStringLiteral("Tolleranza")));
    m_sceltaTolleranza =
        new VtScelta<double>(m_tolleranza, _sceltaTolleranza(), [this](double t) { _setTolleranza(t); });
    m_sceltaTolleranza->setObjectName(QStringLiteral("riconciliazioneTolleranza"));
    bl->addWidget(m_sceltaTolleranza);
    bl->addSpacing(6);
    bl->addWidget(new VtOcchiello(QStringLiteral("Finestra")));
    m_sceltaFinestra = new VtScelta<int>(m_finestra, _sceltaFinestra(), [this](int g) { _setFinestra(g); });
    m_sceltaFinestra->setObjectName(QStringLiteral("riconciliazioneFinestra"));
    bl->addWidget(m_sceltaFinestra);
    bl->addStretch(1);
    m_ricalcolaBottone = new VtBottoneTenue(vtIcon(QStringLiteral("refresh")), QStringLiteral("Ricalcola"), [this] {
        if (!m_busy)
            _ricalcola();
    });
    m_ricalcolaBottone->setObjectName(QStringLiteral("riconciliazioneRicalcola"));
    // Kept so that resizeEvent can take the button out of this row and put it back at its end.
    m_rigaRegole = bl;
    bl->addWidget(m_ricalcolaBottone);
    // In a narrow window "Ricalcola" goes on a line of its own.
    auto *regole = new QWidget;
    auto *rl = new QVBoxLayout(regole);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
    rl->addWidget(m_barra);
    // Holds only a stretch until the window is narrow; the stretch then keeps the button on the
    // right.
    m_rigaSotto = new QHBoxLayout;
    m_rigaSotto->setContentsMargins(0, 0, 0, 0);
    m_rigaSotto->addStretch(1);
    rl->addLayout(m_rigaSotto);
    m_cartaRegole = new GlassCard(regole, QMargins(16, 8, 16, 8));
    ll->addWidget(m_cartaRegole);

    // A file that does not say what its amounts are: nothing is paired
    // until the user answers.
    auto *avviso = new QWidget;
    auto *al = new QHBoxLayout(avviso);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(10);
    al->addWidget(vtEtichettaIcona(QStringLiteral("help_outline"), 20, kRiconciliazioneAmbra));
    m_testoAvvisoLettura = vtTesto(QString(), vtFont(13.5, 600), kRiconciliazioneAmbra);
    m_testoAvvisoLettura->setObjectName(QStringLiteral("riconciliazioneAvvisoLetturaTesto"));
    al->addWidget(m_testoAvvisoLettura, 1);
    auto *rispondi = new VtBottoneTenue(vtIcon(QStringLiteral("rule")), QStringLiteral("Rispondi"), [self] {
        if (self && !self->m_busy)
            spawn(self->_rivediLettura(), lcCassa(), QStringLiteral("[riconciliazione]"));
    });
    rispondi->setObjectName(QStringLiteral("riconciliazioneRispondi"));
    al->addWidget(rispondi);
    m_avvisoLettura = new GlassCard(avviso, QMargins(16, 10, 16, 10));
    m_avvisoLettura->setObjectName(QStringLiteral("riconciliazioneAvvisoLettura"));
    m_avvisoLettura->hide();
    ll->addWidget(m_avvisoLettura);

    // The model is given the screen, not a copy of the rows, so it can be created while the list
    // is still empty.
    m_modello = new RiconciliazioneModello(this);
    m_tabella = new QTableView;
    m_tabella->setObjectName(QStringLiteral("riconciliazioneTabella"));
    m_tabella->setModel(m_modello);
    // The view does not take ownership of a delegate, so the table is passed as its parent too and
    // destroys it when it goes.
    m_tabella->setItemDelegate(new RiconciliazioneDelegato(this, m_tabella));
    // The ticks say what will be confirmed, so the view's own selection is switched off. Keyboard
    // focus stays on, because Enter on the current cell is how a row is paired without the mouse.
    m_tabella->setSelectionMode(QAbstractItemView::NoSelection);
    m_tabella->setFocusPolicy(Qt::StrongFocus);
    m_tabella->setShowGrid(false);
    m_tabella->setWordWrap(false);
    m_tabella->setTextElideMode(Qt::ElideRight);
    m_tabella->setMouseTracking(true);
    m_tabella->verticalHeader()->hide();
    m_tabella->verticalHeader()->setDefaultSectionSize(44);
    m_tabella->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tabella->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView *h = m_tabella->horizontalHeader();
    h->setStretchLastSection(true);
    // The general mode comes first, as it applies to all sections; in the other order it would
    // undo the fixed width of the tick column.
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setSectionResizeMode(ricColSpunta, QHeaderView::Fixed);
    h->resizeSection(ricColSpunta, 44);
    h->resizeSection(ricColData, 104);
    h->resizeSection(ricColDescrizione, 320);
    h->resizeSection(ricColImporto, 124);
    h->setMinimumSectionSize(40);
    m_tabella->setColumnWidth(ricColFattura, 260);
    connect(h, &QHeaderView::sectionResized, this, [this](int sezione, int, int larghezza) {
        // The description never takes more than 320.
        if (sezione == ricColDescrizione && larghezza > 320)
            m_tabella->horizontalHeader()->resizeSection(ricColDescrizione, 320);
    });
    // The viewport is watched rather than the table, since its width is what is really left for
    // the columns, scroll bar excluded.
    m_tabella->viewport()->installEventFilter(this);
    // The keyboard: Enter on a row not paired pairs it by hand.
    connect(m_tabella, &QTableView::activated, this, [self](const QModelIndex &i) {
        if (self && !self->m_busy && i.isValid() && !self->m_righe[i.row()].abbinata())
            spawn(self->_abbinaManuale(i.row()), lcCassa(), QStringLiteral("[riconciliazione]"));
    });
    auto *cartaTabella = new GlassCard(m_tabella, QMargins(8, 8, 8, 8));
    cartaTabella->setObjectName(QStringLiteral("riconciliazioneCartaTabella"));
    ll->addWidget(cartaTabella, 1);

    auto *piede = new QWidget;
    piede->setObjectName(QStringLiteral("riconciliazionePiede"));
    auto *pl = new QHBoxLayout(piede);
    pl->setContentsMargins(4, 0, 0, 0);
    pl->setSpacing(12);
    m_piede = vtEtichetta(QString(), vtFont(13.5, 600), VtColors::textDim());
    m_piede->setObjectName(QStringLiteral("riconciliazioneConteggio"));
    pl->addWidget(m_piede, 1);
    m_confermaBottone = vtBottone(_testoConferma(0));
    m_confermaBottone->setObjectName(QStringLiteral("riconciliazioneConferma"));
    m_confermaBottone->setIcon(vtIcon(QStringLiteral("check"), Qt::black));
    connect(m_confermaBottone, &QPushButton::clicked, this, [self] {
        if (self && !self->m_busy)
            spawn(self->_conferma(), lcCassa(), QStringLiteral("[riconciliazione]"));
    });
    pl->addWidget(m_confermaBottone);
    ll->addWidget(piede);
    m_viste->addWidget(lavoro);

    vtCorniceSchermata(this, testata, corpo, false);
    // Must come last: it touches nearly all the widgets created above and gives them their first
    // texts and states.
    _aggiorna();
}

RiconciliazioneScreen::~RiconciliazioneScreen() = default;

bool RiconciliazioneScreen::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_tabella->viewport() && e->type() == QEvent::Resize) {
        // The description gives up width first, down to 160, so the paired
        // invoice stays readable; below that the table scrolls sideways.
        QHeaderView *h = m_tabella->horizontalHeader();
        const int altre = h->sectionSize(ricColSpunta) + h->sectionSize(ricColData) + h->sectionSize(ricColImporto);
        // The paired invoice is allotted 260. With the starting widths 44 + 104 + 124 = 272, a
        // viewport of 800 leaves 268 for the description; at 900 the 368 left is cut to 320, and
        // at 600 the 68 left is raised to 160.
        const int libera = m_tabella->viewport()->width() - altre - 260;
        h->resizeSection(ricColDescrizione, std::clamp(libera, 160, 320));
    }
    // The filter only watches: the resize goes on to the viewport as usual.
    return QWidget::eventFilter(o, e);
}

void RiconciliazioneScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool stretta = width() < 760;
    // Acts only when the width crosses 760, so dragging the window edge does not move the button
    // at each step.
    if (stretta == m_regoleStrette)
        return;
    m_regoleStrette = stretta;
    if (stretta) {
        // The same button moves from one layout to the other, leaving the first before entering
        // the second, and so keeps its connection and enabled state.
        m_rigaRegole->removeWidget(m_ricalcolaBottone);
        m_rigaSotto->addWidget(m_ricalcolaBottone);
    } else {
        m_rigaSotto->removeWidget(m_ricalcolaBottone);
        m_rigaRegole->addWidget(m_ricalcolaBottone);
    }
}

int RiconciliazioneScreen::abbinati() const
{
    return int(std::count_if(m_righe.begin(), m_righe.end(), [](const RigaRic &r) { return r.abbinata(); }));
}

// The same test with which _conferma gathers its rows, so the number on the button is the number
// of pairs it will try to write.
int RiconciliazioneScreen::daConfermare() const
{
    return int(
        std::count_if(m_righe.begin(), m_righe.end(), [](const RigaRic &r) { return r.abbinata() && r.selezionata; }));
}

// The single switch for long jobs. A coroutine that sets it must clear it on each way out where
// the screen still exists, cancellations and errors included, or the controls stay locked.
void RiconciliazioneScreen::_setBusy(bool busy)
{
    m_busy = busy;
    _aggiorna();
}

// Computes the look of the controls from the current fields and keeps nothing itself, so it can be
// called at any time. It is needed after changes to the rows, m_busy, m_importato or the pending
// answer.
void RiconciliazioneScreen::_aggiorna()
{
    m_viste->setCurrentIndex(m_importato ? 1 : 0);
    m_cambiaFile->setVisible(m_importato);
    m_cambiaFile->setEnabled(!m_busy);
    // The reading can be reconsidered only while the bytes of the file are kept, since
    // _rivediLettura reads them again.
    m_comeHoLetto->setVisible(m_importato && !m_file.isEmpty());
    m_comeHoLetto->setEnabled(!m_busy);
    m_avvisoLettura->setVisible(m_importato && m_daRispondere);
    m_avvisoLettura->setEnabled(!m_busy);
    m_testoAvvisoLettura->setText(m_lettura.daChiedere +
                                  QStringLiteral(" Non abbino nessuna fattura finché non mi dici come leggerlo."));
    // The spinner is for a first import. With a statement already shown this button is on the
    // hidden page, and the progress dialog is enough.
    m_importaVuoto->setBusy(m_busy && !m_importato);
    m_importaVuoto->setEnabled(!m_busy);
    m_ricalcolaBottone->setEnabled(!m_busy);
    // The rules and the rows stay still while a write is running.
    m_sceltaTolleranza->setEnabled(!m_busy);
    m_sceltaFinestra->setEnabled(!m_busy);
    m_tabella->setEnabled(!m_busy);
    m_piede->setText(_testoPiede(abbinati(), int(m_righe.size())));
    const int n = daConfermare();
    m_confermaBottone->setText(_testoConferma(n));
    // With no ticked pair there is nothing to write, so the button is off even when the screen is
    // idle.
    m_confermaBottone->setEnabled(!m_busy && n > 0);
}

void RiconciliazioneScreen::_ricalcola()
{
    // A reading the file did not state pairs nothing until answered.
    if (!m_daRispondere)
        AbbinatoreBancario::ricalcola(m_righe, m_crediti, m_debiti, m_tolleranza, m_finestra);
    // The reset is done even when no pairing took place, so the table matches the rows in either
    // case.
    m_modello->ricarica();
    _aggiorna();
}

void RiconciliazioneScreen::_setTolleranza(double t)
{
    // Stored before _ricalcola, which reads the field and takes no argument. setValore then shows
    // the choice on the control.
    m_tolleranza = t;
    m_sceltaTolleranza->setValore(t);
    _ricalcola();
}

void RiconciliazioneScreen::_setFinestra(int giorni)
{
    // As for the tolerance, the new window has to be in the field before the pairs are computed.
    m_finestra = giorni;
    m_sceltaFinestra->setValore(giorni);
    _ricalcola();
}

void RiconciliazioneScreen::rimuoviAbbinamento(int riga)
{
    // Checked here although the click was valid, because the call arrives through the event queue
    // and rows may have gone or a job may have started in between.
    if (m_busy || riga < 0 || riga >= m_righe.size())
        return;
    RigaRic &r = m_righe[riga];
    // The four fields go together: a leftover grade would explain a pair that no longer exists,
    // and a leftover tick would be ready for the next one. The open lists need no change, as the
    // row held a copy of the invoice and the original never left them.
    r.fattura.reset();
    r.automatica = false;
    r.selezionata = false;
    r.grado.reset();
    m_modello->cambiata(riga);
    _aggiorna();
}

void RiconciliazioneScreen::setSelezionata(int riga, bool selezionata)
{
    // A row without a pair refuses the tick, which keeps the rule that what is ticked has an
    // invoice to be written to.
    if (m_busy || riga < 0 || riga >= m_righe.size() || !m_righe[riga].abbinata())
        return;
    m_righe[riga].selezionata = selezionata;
    m_modello->cambiata(riga);
    _aggiorna();
}

// Runs a whole import: file choice, reading, the question if one is needed, then display. Until
// _mostra the previous statement is untouched, so cancelling or failing leaves the screen as it
// was.
QCoro::Task<void> RiconciliazioneScreen::_importa()
{
    if (m_busy)
        co_return;
    // The user may leave the screen during any wait below. After each one this pointer is tested
    // before a member is used.
    QPointer<RiconciliazioneScreen> self(this);
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    _setBusy(true);
    QString errore;
    try {
        const std::optional<QByteArray> file = co_await EstrattoContoImportService::instance().scegliFile();
        if (!self)
            co_return;
        // Closing the file chooser is not an error: the screen is freed without a message.
        if (!file) {
            _setBusy(false);
            co_return;
        }
        // Read on a worker thread under the progress dialog, with the open
        // invoices and the pairs when nothing is to be asked: the window
        // keeps answering, and the dialog closes as the rows are ready.
        const QString titolo = QStringLiteral("Leggo l'estratto conto");
        const QStringList passi{QStringLiteral("Apro il file…"), QStringLiteral("Riconosco i movimenti…")};
        // Layouts the user has told how to read are read that way.
        EstrattoContoImportService::Scelte scelte = letture_ricordate::tutte();
        ImportOutcome<Letto> letto =
            co_await ImportProgress::run(this, titolo, passi, _leggi(*file, scelte, true, m_tolleranza, m_finestra),
                                         ImportProgress::Chiusura::alRisultato);
        if (!self)
            co_return;
        // Three outcomes: a value, a cancellation that ends quietly, or an error thrown again here
        // so that the handlers below turn it into a message like the others.
        if (!letto.ok()) {
            if (!letto.annullato())
                std::rethrow_exception(letto.error);
            _setBusy(false);
            co_return;
        }
        std::optional<Letto> pronto = std::move(letto.value);
        // What the file leaves unsaid is asked once, before anything else;
        // the answer is kept for the layout and the file read again with it.
        if (!pronto->estratto.lettura.daChiedere.isEmpty()) {
            const std::optional<SceltaLettura> risposta =
                co_await _chiediLettura(pronto->estratto.lettura, pronto->estratto.movimenti.mid(0, 5));
            if (!self)
                co_return;
            // Without an answer the import still goes on: the rows are shown unpaired, with the
            // notice that offers to answer later.
            if (risposta) {
                letture_ricordate::ricorda(pronto->estratto.lettura.chiave, *risposta);
                // Also added to the local map, so that the second reading uses the answer given
                // just now without fetching the stored ones again.
                scelte.insert(pronto->estratto.lettura.chiave, *risposta);
                letto = co_await ImportProgress::run(this, titolo, passi,
                                                     _leggi(*file, scelte, true, m_tolleranza, m_finestra),
                                                     ImportProgress::Chiusura::alRisultato);
                if (!self)
                    co_return;
                if (!letto.ok()) {
                    if (!letto.annullato())
                        std::rethrow_exception(letto.error);
                    _setBusy(false);
                    co_return;
                }
                pronto = std::move(letto.value);
            }
        }
        // Rows left out are always told, never only logged.
        const QString avviso = pronto->estratto.avviso();
        // A file with no transactions does not replace what is on screen; the rows, invoices and
        // bytes of the previous one stay.
        if (pronto->estratto.movimenti.isEmpty()) {
            _setBusy(false);
            if (messaggi)
                messaggi->showSnackBar(
                    avviso.isEmpty() ? QStringLiteral("Nessun movimento riconosciuto. Controlla il formato del file.")
                                     : QStringLiteral("Nessun movimento riconosciuto (%1). Controlla il formato "
                                                      "del file.")
                                           .arg(avviso.left(1).toLower() + avviso.mid(1)));
            co_return;
        }
        // A reading still waiting for an answer: the open invoices are read
        // all the same, for when it is given.
        if (!pronto->pronto) {
            Letto completo = co_await _conAperte(std::move(*pronto), m_tolleranza, m_finestra);
            if (!self)
                co_return;
            pronto = std::move(completo);
        }
        // Set only once the new reading is complete, so that the kept bytes belong to the rows on
        // display.
        m_file = *file;
        _mostra(std::move(*pronto));
        // Before the _setBusy(false) below, whose _aggiorna reads this field to switch from the
        // empty page to the table.
        m_importato = true;
        if (!avviso.isEmpty() && messaggi)
            messaggi->showSnackBar(avviso + QLatin1Char('.'));
    } catch (const EstrattoContoErrore &e) {
        // The more specific errors are caught first. The handlers only store text; the message is
        // shown after them, once the screen is known to exist and is no longer busy.
        errore = e.messaggio();
    } catch (const TimeoutException &) {
        errore = QStringLiteral("le fatture aperte non sono arrivate in tempo. Controlla la connessione e riprova.");
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    _setBusy(false);
    if (!errore.isEmpty() && messaggi)
        messaggi->showSnackBar(QStringLiteral("Import non riuscito: ") + errore);
}

// Works from its arguments alone, tolerance and window included, so the fields of the screen are
// not touched while the reading is under way.
QCoro::Task<RiconciliazioneScreen::Letto> RiconciliazioneScreen::_leggi(QByteArray file,
                                                                        EstrattoContoImportService::Scelte scelte,
                                                                        bool conAperte, double tolleranza, int finestra)
{
    Letto letto;
    letto.estratto = co_await EstrattoContoImportService::leggiInDisparte(std::move(file), std::move(scelte));
    const bool chiede = !letto.estratto.lettura.daChiedere.isEmpty();
    // Invoices are not fetched when the caller already has them, when the reading needs an answer
    // first, or when there are no rows. The result then comes back without its pronto mark, which
    // _importa looks at to decide whether to call _conAperte.
    if (!conAperte || chiede || letto.estratto.movimenti.isEmpty())
        co_return letto;
    Letto completo = co_await _conAperte(std::move(letto), tolleranza, finestra);
    co_return completo;
}

// Adds the open invoices of both sides to a reading. The two lists are fetched one after the
// other, and a failure in either passes to the caller, which shows it in place of the new rows.
QCoro::Task<RiconciliazioneScreen::Letto> RiconciliazioneScreen::_conAperte(Letto letto, double tolleranza,
                                                                            int finestra)
{
    // The open receivables alone, as the whole list orders them: every
    // receivable read whole would be most of a long archive.
    QList<ScadenzaFattura> emesse =
        co_await withTimeout(firstOf(DashboardFonti::creditiAperti()), ScadenzarioService::kAttesaUnaVoltaMs,
                             QStringLiteral("fatture emesse"));
    QList<ScadenzaFattura> passive = co_await ScadenzarioService::instance().caricaPassiveUnaVolta();
    Letto pronto = co_await _prepara(std::move(letto), std::move(emesse), std::move(passive), tolleranza, finestra);
    co_return pronto;
}

// Turns transactions and invoices into table rows ready to show. _importa reaches it with lists
// just fetched, _rivediLettura with copies of the ones in memory.
QCoro::Task<RiconciliazioneScreen::Letto> RiconciliazioneScreen::_prepara(Letto letto, QList<ScadenzaFattura> emesse,
                                                                          QList<ScadenzaFattura> passive,
                                                                          double tolleranza, int finestra)
{
    // Counted before the lambda below takes the lists over, as afterwards they are no longer here
    // to count.
    const qsizetype quanti = emesse.size() + passive.size();
    // Tens of thousands of open receivables in a long archive: copied,
    // indexed and let go on the readers' threads.
    std::function<Letto()> lavoro = [letto = std::move(letto), emesse = std::move(emesse), passive = std::move(passive),
                                     tolleranza, finestra]() mutable {
        // Settled invoices are dropped from both lists, so neither the automatic pairing nor the
        // choice by hand is offered them.
        const auto aperte = [](const QList<ScadenzaFattura> &tutte) {
            QList<ScadenzaFattura> out;
            for (const ScadenzaFattura &f : tutte)
                if (!f.saldata())
                    out << f;
            return out;
        };
        // The captured reading is moved out of the lambda, which for this reason is mutable and
        // meant to run once.
        Letto l = std::move(letto);
        l.crediti = aperte(emesse);
        l.debiti = aperte(passive);
        l.righe.reserve(l.estratto.movimenti.size());
        // One row for each transaction, in the order of the file. The const view keeps the loop
        // from detaching the shared list, which would copy it.
        for (const MovimentoBancario &m : std::as_const(l.estratto.movimenti)) {
            RigaRic r;
            r.movimento = m;
            l.righe << r;
        }
        // A reading the file did not state pairs nothing until answered.
        if (l.estratto.lettura.daChiedere.isEmpty())
            AbbinatoreBancario::ricalcola(l.righe, l.crediti, l.debiti, tolleranza, finestra);
        // Says that rows and open invoices are filled in, not that pairs were found: a reading
        // still waiting for an answer gets it too.
        l.pronto = true;
        return l;
    };
    Letto pronto = co_await in_disparte::esegui<Letto>(std::move(lavoro), quanti);
    co_return pronto;
}

void RiconciliazioneScreen::_mostra(Letto letto)
{
    m_lettura = letto.estratto.lettura;
    // Set before the table is reset, because the flags of the invoice cells depend on it.
    m_daRispondere = !m_lettura.daChiedere.isEmpty();
    // Swapped rather than assigned, so the old rows and invoices end up in the local reading and
    // their release can be handed on below.
    std::swap(m_righe, letto.righe);
    std::swap(m_crediti, letto.crediti);
    std::swap(m_debiti, letto.debiti);
    m_modello->ricarica();
    m_tabella->scrollToTop();
    // After the swaps these sizes are those of the old lists. Above the threshold they are
    // released on a pool thread, so that freeing a long archive does not hold up the window;
    // smaller ones go when this method returns.
    if (letto.crediti.size() + letto.debiti.size() > in_disparte::sulPosto())
        in_disparte::fili().start([vecchio = std::make_shared<Letto>(std::move(letto))]() mutable { vecchio.reset(); });
}

// Gives no value when the dialog is closed without an answer, which the callers must keep apart
// from a choice. The answer itself travels as JSON text inside the QVariant.
QCoro::Task<std::optional<SceltaLettura>> RiconciliazioneScreen::_chiediLettura(LetturaEstratto lettura,
                                                                                QList<MovimentoBancario> primi)
{
    auto *dialogo = new RiconciliazioneDialogLettura(this, lettura, primi);
    const QVariant risposta = co_await dialogo->run();
    if (!risposta.isValid())
        co_return std::nullopt;
    co_return SceltaLettura::daJson(risposta.toString());
}

QCoro::Task<void> RiconciliazioneScreen::_rivediLettura()
{
    if (m_busy || m_file.isEmpty())
        co_return;
    QPointer<RiconciliazioneScreen> self(this);
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    QList<MovimentoBancario> primi;
    // The examples come from the rows still in the table, at most five; those already confirmed
    // are gone and do not appear.
    for (int i = 0; i < m_righe.size() && i < 5; ++i)
        primi << m_righe[i].movimento;
    const std::optional<SceltaLettura> risposta = co_await _chiediLettura(m_lettura, primi);
    // The screen is not marked busy while the question is open, so another job may have begun in
    // the meantime; this one then gives way.
    if (!self || !risposta || m_busy)
        co_return;
    const QString chiave = m_lettura.chiave;
    letture_ricordate::ricorda(chiave, *risposta);
    EstrattoContoImportService::Scelte scelte = letture_ricordate::tutte();
    scelte.insert(chiave, *risposta);
    _setBusy(true);
    QString errore;
    try {
        QStringList passi;
        passi << QStringLiteral("Apro il file…") << QStringLiteral("Riconosco i movimenti…");
        ImportOutcome<Letto> letto =
            co_await ImportProgress::run(this, QStringLiteral("Leggo l'estratto conto"), passi,
                                         _leggi(m_file, scelte, false, m_tolleranza, m_finestra));
        if (!self)
            co_return;
        if (letto.ok()) {
            // Noted before the value is moved into _prepara. Unlike in an import, an empty result
            // is displayed here, because it shows what the chosen reading makes of the same file.
            const bool vuoto = letto.value->estratto.movimenti.isEmpty();
            // The pairs of the earlier reading go with it: the amounts may
            // have changed.
            Letto pronto = co_await _prepara(std::move(*letto.value), m_crediti, m_debiti, m_tolleranza, m_finestra);
            if (!self)
                co_return;
            _mostra(std::move(pronto));
            if (messaggi)
                messaggi->showSnackBar(vuoto ? QStringLiteral("Nessun movimento riconosciuto con questa lettura.")
                                             : QStringLiteral("File letto di nuovo come hai indicato."));
        } else if (!letto.annullato()) {
            std::rethrow_exception(letto.error);
        }
    } catch (const EstrattoContoErrore &e) {
        errore = e.messaggio();
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    _setBusy(false);
    if (!errore.isEmpty() && messaggi)
        messaggi->showSnackBar(QStringLiteral("Import non riuscito: ") + errore);
}

QCoro::Task<void> RiconciliazioneScreen::_abbinaManuale(int riga)
{
    if (m_busy || riga < 0 || riga >= m_righe.size() || m_righe[riga].abbinata())
        co_return;
    if (m_daRispondere) {
        // Money in or out is not known yet: no invoice to offer.
        if (QPointer<VtMessenger> messaggi = VtMessenger::of(this))
            messaggi->showSnackBar(QStringLiteral("Prima dimmi come leggere il file: usa \"Rispondi\"."));
        co_return;
    }
    QPointer<RiconciliazioneScreen> self(this);
    // A snapshot made before the dialog opens. The choice is looked up in this list, so the key
    // finds its invoice even if the screen's lists change during the wait.
    const QList<ScadenzaFattura> candidati = AbbinatoreBancario::candidatiManuali(m_righe, riga, m_crediti, m_debiti);
    auto *dialogo = new RiconciliazioneDialogAbbina(this, candidati);
    // Opened before the focus is set, so the search field is already visible when it receives it;
    // run then waits for the result.
    dialogo->open();
    dialogo->cerca()->setFocus();
    const QVariant scelta = co_await dialogo->run();
    if (!self || !scelta.isValid())
        co_return;
    // The rows may have changed meanwhile: the same row, still not paired.
    if (riga >= m_righe.size() || m_righe[riga].abbinata())
        co_return;
    for (const ScadenzaFattura &f : candidati) {
        if (AbbinatoreBancario::chiave(f) != scelta.toString())
            continue;
        // Only an amount beyond what is left needs a second consent. A transaction of 120 on an
        // invoice with 100 left is reported as 20 over, and refusing leaves the row unpaired.
        if (AbbinatoreBancario::esitoManuale(m_righe[riga].movimento, f) == EsitoManuale::oltreResiduo) {
            // More than is left: settling the invoice is the user's call.
            const double importo = std::abs(m_righe[riga].movimento.importo);
            const double residuo = AbbinatoreBancario::daAbbinare(f);
            auto *d = new VtDialog(this, QStringLiteral("Importo oltre il residuo"));
            d->setObjectName(QStringLiteral("riconciliazioneOltreResiduo"));
            d->setTesto(QStringLiteral("Il movimento di ") + euro2(importo) + QStringLiteral(" supera di ") +
                        euro2(importo - residuo) + QStringLiteral(" quanto resta della fattura ") +
                        riconciliazioneTestoFattura(f) + QStringLiteral(" (") + euro2(residuo) +
                        QStringLiteral("). Confermando, la fattura sarà segnata come pagata."));
            d->aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                              QStringLiteral("oltreResiduoAnnulla"));
            d->aggiungiAzione(QStringLiteral("Abbina e segna pagata"), QVariant(true), VtStileBottone::pieno,
                              QStringLiteral("oltreResiduoConferma"));
            const QVariant si = co_await d->run();
            // This was another wait, so the checks on screen and row made after the first dialog
            // are repeated before the row is touched.
            if (!self || !si.toBool() || riga >= m_righe.size() || m_righe[riga].abbinata())
                co_return;
        }
        // The reference is taken after the last wait; one taken earlier could point into a list
        // replaced in the meantime.
        RigaRic &r = m_righe[riga];
        r.fattura = f;
        r.automatica = false;
        // A pair chosen by hand starts ticked and so is counted at once for confirmation.
        r.selezionata = true;
        r.grado = AbbinatoreBancario::grado(r.movimento, f);
        m_modello->cambiata(riga);
        _aggiorna();
        // The key has been found, so the remaining candidates are not looked at.
        break;
    }
}

// Writes the ticked pairs one at a time, then brings rows and open lists into line with what was
// really written. Nothing leaves the table before its write has succeeded.
QCoro::Task<void> RiconciliazioneScreen::_conferma()
{
    if (m_busy)
        co_return;
    QPointer<RiconciliazioneScreen> self(this);
    QPointer<VtMessenger> messaggi = VtMessenger::of(this);
    // Copies of the rows, so the loop with its waits does not depend on m_righe staying the same.
    QList<RigaRic> scelte;
    for (const RigaRic &r : m_righe)
        if (r.abbinata() && r.selezionata)
            scelte << r;
    if (scelte.isEmpty()) {
        if (messaggi)
            messaggi->showSnackBar(QStringLiteral("Nessun abbinamento da confermare."));
        co_return;
    }
    _setBusy(true);
    QSet<QString> confermate;
    QHash<QString, QList<Acconto>> inParte; // invoices left open, with their partial payments now
    QString errore;
    for (const RigaRic &r : scelte) {
        // An automatic pair settles the invoice even when the tolerance let a small difference
        // through; only pairs made by hand are examined for a partial or excess amount.
        const EsitoManuale esito =
            r.manuale() ? AbbinatoreBancario::esitoManuale(r.movimento, *r.fattura) : EsitoManuale::saldo;
        const bool acconto = esito == EsitoManuale::acconto;
        QList<Acconto> salvati;
        try {
            if (acconto || esito == EsitoManuale::oltreResiduo) {
                // Paired by hand for less than is left: a partial payment of
                // that amount. For more (agreed by the user): the payment the
                // bank shows, which settles it, so the journal has the money
                // that moved rather than what was left.
                QList<Acconto> nuovi = r.fattura->acconti;
                // The new payment is added to those the invoice already has, and the complete list
                // is what gets saved; the earlier list is passed as well, beside the amount due
                // and the paid flag.
                nuovi << AbbinatoreBancario::accontoDa(r.movimento);
                salvati = co_await ScadenzarioService::instance().salvaAccontiById(
                    nuovi, r.fattura->id, r.fattura->inArchivio, r.fattura->importoDovuto(), r.fattura->acconti,
                    r.fattura->pagata);
            } else {
                // Paid on the day the money moved.
                co_await ScadenzarioService::instance().segnaPagataById(r.fattura->id, true, r.fattura->inArchivio,
                                                                        r.movimento.data);
            }
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        // The first failure stops the run, leaving the later rows unwritten. With five ticked and
        // an error on the third, two are recorded and three stay in the table.
        if (!errore.isEmpty())
            break;
        // Reached only after a successful write. An amount beyond the residue is noted here alone,
        // and so counts as closed, while a partial payment is also noted in inParte.
        confermate.insert(AbbinatoreBancario::chiave(*r.fattura));
        if (acconto)
            inParte.insert(AbbinatoreBancario::chiave(*r.fattura), salvati);
    }
    // What was written leaves the table and the open lists, also after a
    // failure; the rest stays as it was, ticked.
    const std::function<bool(const ScadenzaFattura &)> confermata = [&confermate](const ScadenzaFattura &f) {
        return confermate.contains(AbbinatoreBancario::chiave(f));
    };
    m_righe.erase(
        std::remove_if(m_righe.begin(), m_righe.end(),
                       [&](const RigaRic &r) { return r.abbinata() && r.selezionata && confermata(*r.fattura); }),
        m_righe.end());
    // An invoice paid in part stays open, on what is left of it now.
    for (QList<ScadenzaFattura> *aperte : {&m_crediti, &m_debiti})
        for (ScadenzaFattura &f : *aperte)
            if (const auto it = inParte.constFind(AbbinatoreBancario::chiave(f)); it != inParte.cend()) {
                f.acconti = *it;
                // Half a cent of slack absorbs rounding: with 100 due, payments of 99.996 count as
                // paid and 99.99 do not. An invoice with nothing due is not marked paid by this
                // rule.
                f.pagata = f.importoDovuto() > 0 && f.totaleAcconti() >= f.importoDovuto() - 0.005;
            }
    // For invoices paid in part the question is whether they are now settled, so the loop above
    // must already have updated them; the others close as soon as their write is noted.
    const std::function<bool(const ScadenzaFattura &)> chiusa = [&](const ScadenzaFattura &f) {
        return inParte.contains(AbbinatoreBancario::chiave(f)) ? f.saldata() : confermata(f);
    };
    m_crediti.erase(std::remove_if(m_crediti.begin(), m_crediti.end(), chiusa), m_crediti.end());
    m_debiti.erase(std::remove_if(m_debiti.begin(), m_debiti.end(), chiusa), m_debiti.end());
    m_modello->ricarica();
    _setBusy(false);
    if (!messaggi)
        co_return;
    if (errore.isEmpty()) {
        QStringList parti;
        // Without an error all the chosen rows were written, so those not paid in part were
        // settled: five chosen with two partial payments make three paid.
        const qsizetype pagate = scelte.size() - inParte.size();
        if (pagate > 0)
            parti << NumeroItaliano::conteggio(pagate, QStringLiteral("fattura riconciliata e segnata pagata"),
                                               QStringLiteral("fatture riconciliate e segnate pagate"));
        if (!inParte.isEmpty())
            parti << NumeroItaliano::conteggio(inParte.size(), QStringLiteral("acconto registrato"),
                                               QStringLiteral("acconti registrati"));
        messaggi->showSnackBar(parti.join(QStringLiteral(", ")) + QStringLiteral(" ✓"));
        co_return;
    }
    // Shown twice as long as usual, to leave time for "Riprova". That runs _conferma afresh on the
    // rows still ticked, and the ones already written are no longer among them.
    messaggi->showSnackBar(QStringLiteral("Errore nel salvataggio: ") + errore, VtMessenger::kDurata * 2,
                           QStringLiteral("Riprova"), [self] {
                               if (self && !self->m_busy)
                                   spawn(self->_conferma(), lcCassa(), QStringLiteral("[riconciliazione]"));
                           });
}

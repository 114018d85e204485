// The F24 forms on the deadlines screen: the card of the forms paid, the
// card of those to pay, the detail page, and the flows behind them (import,
// manual entry, marking paid, deleting, opening the stored file).
#include "screens/tasse/scadenze_screen.h"

#include "screens/tasse/documento_viewer_screen.h"
#include "screens/tasse/scadenze_screen_p.h"
#include "services/profilo/ai_consent_service.h"
#include "services/tasse/archivio_file_service.h"
#include "services/tasse/f24_import_service.h"
#include "services/tasse/f24_service.h"
#include "utils/numero_italiano.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/import_progress.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

const QString kTagF24 = QStringLiteral("[scadenze]");

// Keeps only the date part and writes it in the default locale. The pattern is read as Latin-1, so
// it has to stay within those characters.
QString dataF24Schermo(const QDateTime &d, const char *formato)
{
    return QLocale().toString(d.date(), QString::fromLatin1(formato));
}

// A tappable block of two lines of text (a form's row): the labels inside
// let the pointer through to it.
class ToccoF24 : public VtToccabile {
public:
    // Adding the two widgets to the layout makes them children of this block, so they are
    // destroyed with it.
    ToccoF24(QWidget *sopra, QWidget *sotto)
    {
        setCursor(Qt::PointingHandCursor);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(6, 4, 6, 4);
        l->setSpacing(1);
        l->addWidget(sopra);
        l->addWidget(sotto);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // Both size hints come from the layout, so the row grows with its labels. They rely on the
    // layout set in the constructor and would dereference null without it.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest nothing is painted and the card shows through. The highlight lies behind the
        // labels, because children are painted after their parent.
        if (!underMouse())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::white(0.06));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// The row of a paid form: its green tick is drawn here, at the left and
// centred in height, in the room the row's layout keeps for it (a form
// paid each month for years makes hundreds of rows: one widget less each).
class RigaF24Pagata : public QWidget {
public:
    // Shared by three places that must agree: the size at which the tick is rendered, the room
    // kept in the row's layout and the centring in paintEvent.
    static constexpr int kLatoSpunta = 20;

    // QPixmap shares its data implicitly, so each row holding a copy costs little more than a
    // pointer.
    explicit RigaF24Pagata(QPixmap spunta) : m_spunta(std::move(spunta))
    {
        setObjectName(QStringLiteral("scadenzeF24PagatoRiga"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // In a row 44 high the tick starts at (44 - 20) / 2 = 12. It sits at the left edge, in the
        // space that _rigaF24Pagata adds before the texts.
        p.drawPixmap(QPoint(0, (height() - kLatoSpunta) / 2), m_spunta);
    }

private:
    QPixmap m_spunta;
};

// A write of the F24 store: its failure is shown with "Riprova", which runs
// it again; the confirmation only once it is done.
QCoro::Task<void> scriviF24(QPointer<VtMessenger> msg, std::function<QCoro::Task<void>()> scrittura, QString riuscita,
                            qint64 durata, QString fallita)
{
    try {
        // A task stands for one run and cannot be awaited afresh, so the caller passes a function
        // that creates one. That is what lets "Riprova" start the same write again. Creating it
        // inside the try also covers a failure raised while it is being created.
        QCoro::Task<void> t = scrittura();
        co_await std::move(t);
    } catch (const std::exception &e) {
        // The messenger may be gone by the time the write ends; the failure is then swallowed here
        // without a message, and it does not reach the caller.
        if (msg)
            msg->showSnackBar(fallita + userErrorText(e), 8000, QStringLiteral("Riprova"),
                              [msg, scrittura, riuscita, durata, fallita] {
                                  // The retry works on its own copies, because this coroutine has
                                  // ended by the time the button is pressed. It is a full new run,
                                  // so another failure offers "Riprova" again.
                                  spawn(scriviF24(msg, scrittura, riuscita, durata, fallita), lcTasse(), kTagF24);
                              });
        co_return;
    }
    // An empty text means that success is not announced; failures are shown regardless of it.
    if (msg && !riuscita.isEmpty())
        msg->showSnackBar(riuscita, durata);
}

// The form, then its file's upload is settled: a program stopped in
// between leaves the file to the sweep of the uploads still waiting.
QCoro::Task<void> aggiungiF24ConFile(F24Pagamento f)
{
    // If storing the form throws, the upload is not confirmed and the exception goes to scriviF24,
    // whose retry starts again from this line.
    co_await F24Service::instance().add(f);
    if (f.filePath)
        co_await ArchivioFileService::instance().confermaF24(*f.filePath);
}

// The category comes from the tax line itself. Whatever is neither "inps" nor "iva" falls under
// "Imposte", so a new category would be labelled that way until it gets a branch here.
QString etichettaCategoriaF24(const TributoF24 &t)
{
    const QString c = t.categoria();
    if (c == QLatin1String("inps"))
        return QStringLiteral("Contributi INPS");
    if (c == QLatin1String("iva"))
        return QStringLiteral("IVA");
    return QStringLiteral("Imposte");
}

QWidget *separatoreF24()
{
    auto *d = new QWidget;
    d->setFixedHeight(1);
    d->setAttribute(Qt::WA_StyledBackground);
    d->setStyleSheet(QStringLiteral("background-color: %1;").arg(VtColors::css(VtColors::glassBorder())));
    return d;
}

// The delete button of an F24 row. The first one draws the icon into
// chiudi; the others reuse it (drawing it per row costs a font lookup).
QToolButton *bottoneEliminaF24(QIcon &chiudi)
{
    // The caller passes the same QIcon for all the rows of one card. It is null for the first row
    // only, and from then on the cheaper branch below is taken.
    if (chiudi.isNull()) {
        QToolButton *elimina = vtBottoneIcona(QStringLiteral("scadenzeF24Elimina"), QStringLiteral("close"),
                                              QStringLiteral("Elimina"), VtColors::textDim(), 20);
        chiudi = elimina->icon();
        return elimina;
    }
    // Built by hand so as not to draw the icon again. Object name, icon size and wording repeat
    // those passed to vtBottoneIcona above and have to change together with them, or the first row
    // would differ from the others.
    auto *elimina = new QToolButton;
    elimina->setObjectName(QStringLiteral("scadenzeF24Elimina"));
    elimina->setIcon(chiudi);
    elimina->setIconSize(QSize(20, 20));
    elimina->setFixedSize(36, 36);
    elimina->setToolTip(QStringLiteral("Elimina"));
    elimina->setAccessibleName(QStringLiteral("Elimina"));
    elimina->setCursor(Qt::PointingHandCursor);
    return elimina;
}

} // namespace

// ------------------------------------------------------------------ detail page

// The detail of one form, pushed over the screen.
class DettaglioF24Pagina : public QWidget {
public:
    // The page works on its own copy of the form and is not rebuilt when the lists change: it
    // shows the form as it was when opened. The screen is held by a QPointer, because its flows
    // are called from here and it may go away first.
    DettaglioF24Pagina(ScadenzeScreen *schermo, F24Pagamento f24) : m_schermo(schermo), m_f24(std::move(f24))
    {
        setObjectName(QStringLiteral("scadenzeDettaglioF24"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 24);
        l->setSpacing(14);

        // This flag decides the whole page: title, icon and colour, the meaning of the date (paid
        // on or due on) and whether the button to mark it as paid is there.
        const bool pagato = m_f24.pagato;
        auto *testa = new QWidget;
        auto *tl = new QVBoxLayout(testa);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(4);
        const QString titolo = pagato ? QStringLiteral("F24 versato") : QStringLiteral("F24 da pagare");
        tl->addWidget(scadenze_ui::rigaIcona(pagato ? QStringLiteral("check_circle") : QStringLiteral("schedule"),
                                             pagato ? ColoriScadenze::verde() : ColoriScadenze::ambra(),
                                             scadenze_ui::testo(titolo, 17, Qt::white, 700), nullptr));
        QString quando;
        // The stored date is shown only when it is known to be real; without this test a form with
        // no due date would display a date that nobody gave.
        if (!m_f24.dataNota)
            quando = QStringLiteral("Scadenza non indicata");
        else
            quando = (pagato ? QStringLiteral("Versato il ") : QStringLiteral("Scade il ")) +
                     dataF24Schermo(m_f24.data, "d MMMM yyyy");
        auto *q = scadenze_ui::testo(quando, 13.5, VtColors::textDim());
        q->setObjectName(QStringLiteral("scadenzeDettaglioData"));
        tl->addWidget(q);
        auto *totale = vtEtichetta(euro2(m_f24.totale), vtFont(30, 800), Qt::white);
        totale->setObjectName(QStringLiteral("scadenzeDettaglioTotale"));
        tl->addWidget(totale);
        tl->addWidget(scadenze_ui::testo(QStringLiteral("totale del modello"), 12, VtColors::textMut()));
        l->addWidget(new GlassCard(testa, QMargins(18, 16, 18, 16)));

        auto *righe = new QWidget;
        auto *rl = new QVBoxLayout(righe);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(8);
        rl->addWidget(new VtOcchiello(QStringLiteral("Righe lette dal modello")));
        if (m_f24.tributi.isEmpty()) {
            auto *n = scadenze_ui::testo(QStringLiteral("Nessuna riga: del modello è stato letto solo il totale."),
                                         13.5, VtColors::textDim());
            n->setObjectName(QStringLiteral("scadenzeDettaglioNessunaRiga"));
            rl->addWidget(n);
        }
        // Added up while the rows are built, so that the total printed on the form can be compared
        // with what was read from it.
        double somma = 0;
        for (const TributoF24 &t : m_f24.tributi) {
            somma += t.importo;
            rl->addWidget(rigaTributo(t));
        }
        // Differences up to one cent are ignored, since sums of doubles and rounded amounts seldom
        // match exactly. Lines of 300 and 200 on a total of 450 give 500, and the note reports 50
        // of credits; a single line of 300 on the same total reports 150 that match no line. With
        // no lines the notice above already says so.
        if (!m_f24.tributi.isEmpty() && std::abs(somma - m_f24.totale) > 0.01) {
            // Lines above the total are credits used in compensation; below it
            // some lines were not read.
            const QString testo =
                somma > m_f24.totale
                    ? QStringLiteral(
                          "Le righe sommano %1, il totale del modello è %2: la differenza di %3 sono crediti "
                          "portati in compensazione.")
                          .arg(euro2(somma), euro2(m_f24.totale), euro2(somma - m_f24.totale))
                    : QStringLiteral("Le righe sommano %1, il totale del modello è %2: %3 non corrispondono a nessuna "
                                     "riga letta. Controlla il modello originale.")
                          .arg(euro2(somma), euro2(m_f24.totale), euro2(m_f24.totale - somma));
            auto *box =
                new VtFascia(vtIcon(QStringLiteral("info"), ColoriScadenze::viola()), testo, ColoriScadenze::viola());
            box->setObjectName(QStringLiteral("scadenzeDettaglioCompensazione"));
            rl->addWidget(box);
        }
        l->addWidget(new GlassCard(righe, QMargins(18, 16, 18, 16)));

        if (!m_f24.filePath) {
            auto *n =
                scadenze_ui::testo(QStringLiteral("Di questo versamento Vantoro ha i dati ma non il modello: è stato "
                                                  "importato prima che l'archivio esistesse, oppure inserito a mano."),
                                   13, VtColors::textMut());
            n->setObjectName(QStringLiteral("scadenzeDettaglioSenzaFile"));
            l->addWidget(n);
        } else {
            auto *apri = vtBottone(QStringLiteral("Apri il modello originale"), VtStileBottone::contorno);
            apri->setObjectName(QStringLiteral("scadenzeApriOriginale"));
            apri->setIcon(vtIcon(QStringLiteral("open_in_new"), Qt::white));
            // The copy held by the page supplies the path, and the screen opens the viewer.
            // _apriOriginale is private and can be reached because the screen declares this class
            // a friend.
            connect(apri, &QPushButton::clicked, this, [this] {
                if (m_schermo)
                    spawn(m_schermo->_apriOriginale(m_f24), lcTasse(), kTagF24);
            });
            l->addWidget(apri);
        }
        // A paid form does not get the button, so its payment date cannot be changed from this
        // page.
        if (!pagato) {
            auto *segna = vtBottone(QStringLiteral("Segna come pagato"), VtStileBottone::principale);
            segna->setObjectName(QStringLiteral("scadenzeDettaglioSegnaPagato"));
            connect(segna, &QPushButton::clicked, this, [this] { spawn(segnaPagato(), lcTasse(), kTagF24); });
            l->addWidget(segna);
        }
        // Takes up the spare height, so that the cards stay at the top of a tall page and are not
        // stretched.
        l->addStretch(1);
    }

private:
    QWidget *rigaTributo(const TributoF24 &t)
    {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("scadenzeDettaglioRiga"));
        auto *l = new QHBoxLayout(w);
        l->setContentsMargins(0, 4, 0, 4);
        l->setSpacing(12);
        // A line whose code was not read still gets a pill, with a dash, which keeps the rows
        // aligned.
        auto *chip = new StatusPill(t.codice.isEmpty() ? QStringLiteral("—") : t.codice, VtColors::purple());
        chip->setObjectName(QStringLiteral("scadenzeDettaglioCodice"));
        l->addWidget(chip, 0, Qt::AlignTop);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(1);
        // A description that is missing or blank is replaced by the name of the line's category,
        // so the row is not left without a title.
        const QString descrizione =
            t.descrizione && !t.descrizione->trimmed().isEmpty() ? *t.descrizione : etichettaCategoriaF24(t);
        testi->addWidget(scadenze_ui::testo(descrizione, 13.5, Qt::white, 600));
        // Section and year are both optional. They are collected first and then joined, so the
        // separator appears only between two present values: "Erario · anno 2024", or just "anno
        // 2024".
        QStringList sotto;
        if (t.sezione && !t.sezione->trimmed().isEmpty())
            sotto << *t.sezione;
        if (t.anno && !t.anno->trimmed().isEmpty())
            sotto << QStringLiteral("anno ") + *t.anno;
        if (!sotto.isEmpty())
            testi->addWidget(scadenze_ui::testo(sotto.join(QStringLiteral(" · ")), 11.5, VtColors::textMut()));
        l->addLayout(testi, 1);
        l->addWidget(vtEtichetta(euro2(t.importo), vtFont(13.5, 700), Qt::white), 0, Qt::AlignTop | Qt::AlignRight);
        return w;
    }

    QCoro::Task<void> segnaPagato()
    {
        // Asks for the payment date, closes the page and then writes. The page may be destroyed by
        // the closing, so what follows it uses local copies and no member.
        QPointer<DettaglioF24Pagina> self(this);
        QPointer<ScadenzeScreen> schermo = m_schermo;
        if (!schermo)
            co_return;
        // Looked up while the page is still in place: the outcome is shown after the page has been
        // closed, when it could no longer be used to find the messenger.
        QPointer<VtMessenger> msg = VtMessenger::of(this);
        const std::optional<QDate> data = co_await schermo->_chiediDataVersamento(m_f24);
        // Without a date nothing is written and the page stays open, so the user can try again
        // from the same place.
        if (!self || !schermo || !data)
            co_return;
        // Copied before popPage, because m_f24 goes away with the page while the write and its
        // possible retry still need the id.
        const QString id = m_f24.id;
        if (auto *nav = VtNavigator::of(this))
            nav->popPage(this);
        // The picker gives a plain date and the service takes a date with a time, so midnight at
        // the start of that day is used.
        const QDateTime quando = data->startOfDay();
        // Holds only copied values, so it stays usable for a retry even when both the page and the
        // screen are gone.
        const std::function<QCoro::Task<void>()> scrittura = [id, quando] {
            return F24Service::instance().segnaPagato(id, quando);
        };
        // The messenger is a watched pointer as well: the write goes on when it has disappeared,
        // and only the message is lost.
        co_await scriviF24(msg, scrittura, QStringLiteral("Segnato come pagato."), 4000,
                           QStringLiteral("Non sono riuscito a segnarlo come pagato: "));
    }

    QPointer<ScadenzeScreen> m_schermo;
    F24Pagamento m_f24;
};

QCoro::Task<void> ScadenzeScreen::_dettaglioF24(F24Pagamento f24)
{
    const QString titolo = f24.pagato ? QStringLiteral("F24 versato") : QStringLiteral("F24 da pagare");
    co_await openVtPage(this, titolo, new DettaglioF24Pagina(this, f24));
}

QCoro::Task<void> ScadenzeScreen::_apriOriginale(F24Pagamento f24)
{
    // A form entered by hand or saved without its file has no path, and dereferencing it further
    // down would be undefined.
    if (!f24.filePath)
        co_return;
    const QString titolo = QStringLiteral("F24 del ") + dataF24Schermo(f24.data, "d MMMM yyyy");
    co_await openVtPage(this, titolo, new DocumentoViewerScreen(*f24.filePath, titolo), true);
}

// ------------------------------------------------------------------ cards

QWidget *ScadenzeScreen::_f24Card(const CalendarioScadenze &, scadenze_ui::RigheF24 &righe)
{
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(scadenze_ui::testo(QStringLiteral("F24 già pagati"), 16, Qt::white, 700));
    l->addWidget(scadenze_ui::testo(QStringLiteral("Hai già versato qualche F24? Importalo: lo leggo e lo segno come "
                                                   "pagato sulle scadenze."),
                                    13, VtColors::textDim()));
    auto *mano = vtBottone(QStringLiteral("Aggiungi versamento a mano"), VtStileBottone::contorno);
    mano->setObjectName(QStringLiteral("scadenzeAggiungiMano"));
    mano->setIcon(vtIcon(QStringLiteral("add"), Qt::white));
    connect(mano, &QPushButton::clicked, this, [this] { spawn(_aggiungiF24AMano(), lcTasse(), kTagF24); });
    l->addWidget(mano);
    auto *importa = vtBottone(QStringLiteral("Importa F24 (PDF/foto)"), VtStileBottone::principale);
    importa->setObjectName(QStringLiteral("scadenzeImportaF24"));
    importa->setIcon(vtIcon(QStringLiteral("upload"), Qt::white));
    connect(importa, &QPushButton::clicked, this, [this] { spawn(_importaF24(), lcTasse(), kTagF24); });
    l->addWidget(importa);
    // Handed over so that _rigaF24Pagata can insert rows at count() - 2, above the two buttons.
    // The layout now has four items, so the first row goes to index 2; with five items the second
    // goes to 3, after the first. Anything added below the buttons would shift the rows and needs
    // that offset changed.
    righe.lista = l;
    auto *card = new GlassCard(corpo, QMargins(18, 16, 18, 16));
    card->setObjectName(QStringLiteral("scadenzeF24Pagati"));
    return card;
}

QWidget *ScadenzeScreen::_rigaF24Pagata(const F24Pagamento &f, scadenze_ui::RigheF24 &righe)
{
    // The rows' icons are drawn once and shared: a form paid each month
    // for years makes hundreds of rows.
    if (righe.spunta.isNull())
        righe.spunta = vtTinta(vtIcon(QStringLiteral("check_circle")),
                               QSize(RigaF24Pagata::kLatoSpunta, RigaF24Pagata::kLatoSpunta), ColoriScadenze::verde(),
                               devicePixelRatioF());
    // The pixmap in righe was rendered at the tick's size and at this screen's pixel ratio by the
    // first row; later rows just share it.
    auto *riga = new RigaF24Pagata(righe.spunta);
    auto *rl = new QHBoxLayout(riga);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
    // The tick's room: a spacer takes no spacing after it, so the gap to the
    // texts is part of it.
    rl->addSpacing(RigaF24Pagata::kLatoSpunta + rl->spacing());
    auto *apri = new ToccoF24(vtEtichetta(euro2(f.totale) + QStringLiteral(" · ") + dataF24Schermo(f.data, "d MMM"),
                                          vtFont(14, 700), Qt::white),
                              new EtichettaElisa(f.descrizione(), vtFont(12), VtColors::textMut()));
    apri->setObjectName(QStringLiteral("scadenzeF24Apri"));
    // The form is captured by value: the handler runs long after this call, when the calendar that
    // f refers to may have been replaced by a newer computation.
    connect(apri, &QAbstractButton::clicked, this, [this, f] { spawn(_dettaglioF24(f), lcTasse(), kTagF24); });
    rl->addWidget(apri, 1);
    // Uses the icon cached in righe, which outlives this call because the rows of this card are
    // added by separate calls.
    QToolButton *elimina = bottoneEliminaF24(righe.chiudi);
    connect(elimina, &QToolButton::clicked, this, [this, f] { spawn(_elimina(f), lcTasse(), kTagF24); });
    rl->addWidget(elimina, 0, Qt::AlignVCenter);
    // In order, before the card's two buttons.
    righe.lista->insertWidget(righe.lista->count() - 2, riga);
    return riga;
}

QWidget *ScadenzeScreen::_daPagareCard(const CalendarioScadenze &c)
{
    // A first pass over the forms is needed because the heading, built before the rows, already
    // shows their total and takes its colour from the overdue ones.
    int scaduti = 0;
    double somma = 0;
    for (const F24Pagamento &f : c.daPagare) {
        // Lateness is judged against the instant stored in the calendar, not the current time, so
        // a page built across midnight stays consistent with its own figures.
        if (f.scadutoAl(c.adesso))
            ++scaduti;
        somma += f.totale;
    }
    // One overdue form is enough to turn the whole card red: with three forms of which one is
    // late, the heading, the total and the outline are red, while only that form's date is.
    const QColor colore = scaduti > 0 ? ColoriScadenze::rosso() : ColoriScadenze::ambra();

    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto *testa = new QWidget;
    auto *hl = new QHBoxLayout(testa);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(10);
    hl->addWidget(vtEtichettaIcona(scaduti > 0 ? QStringLiteral("error") : QStringLiteral("schedule"), 22, colore));
    const int n = int(c.daPagare.size());
    auto *titolo = scadenze_ui::testo(n == 1 ? QStringLiteral("Hai un F24 da pagare")
                                             : QStringLiteral("Hai %1 F24 da pagare").arg(n),
                                      16, Qt::white, 700);
    titolo->setObjectName(QStringLiteral("scadenzeDaPagareTitolo"));
    hl->addWidget(titolo, 1);
    auto *tot = vtEtichetta(euro2(somma), vtFont(16, 800), colore);
    tot->setObjectName(QStringLiteral("scadenzeDaPagareTotale"));
    hl->addWidget(tot);
    l->addWidget(testa);

    QIcon chiudi; // drawn once, shared by the rows
    for (const F24Pagamento &f : c.daPagare) {
        // The same test and the same instant as in the count above, so the number of red dates
        // equals scaduti.
        const bool scaduto = f.scadutoAl(c.adesso);
        auto *riga = new QWidget;
        riga->setObjectName(QStringLiteral("scadenzeF24DaPagare"));
        auto *rl = new QHBoxLayout(riga);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(8);
        auto *quando =
            vtEtichetta(_quando(f, c.adesso), vtFont(12), scaduto ? ColoriScadenze::rosso() : VtColors::textMut());
        quando->setObjectName(QStringLiteral("scadenzeF24Quando"));
        auto *apri = new ToccoF24(new EtichettaElisa(f.descrizione(), vtFont(13.5, 600), Qt::white), quando);
        apri->setObjectName(QStringLiteral("scadenzeF24Apri"));
        connect(apri, &QAbstractButton::clicked, this, [this, f] { spawn(_dettaglioF24(f), lcTasse(), kTagF24); });
        rl->addWidget(apri, 1);
        rl->addWidget(vtEtichetta(euro2(f.totale), vtFont(14, 700), Qt::white), 0, Qt::AlignVCenter);
        auto *pagato = vtBottone(QStringLiteral("Pagato"), VtStileBottone::testo);
        pagato->setObjectName(QStringLiteral("scadenzeF24SegnaPagato"));
        // The confirmation is passed in because it also tells that the reminders stop, which the
        // detail page's own message does not mention.
        connect(pagato, &QPushButton::clicked, this, [this, f] {
            spawn(_segnaPagato(f, QStringLiteral("Segnato come pagato. Non ti avviso più per questo F24.")), lcTasse(),
                  kTagF24);
        });
        rl->addWidget(pagato, 0, Qt::AlignVCenter);
        QToolButton *elimina = bottoneEliminaF24(chiudi);
        connect(elimina, &QToolButton::clicked, this, [this, f] { spawn(_elimina(f), lcTasse(), kTagF24); });
        rl->addWidget(elimina, 0, Qt::AlignVCenter);
        l->addWidget(riga);
    }
    l->addWidget(separatoreF24());
    l->addWidget(scadenze_ui::testo(QStringLiteral("Ti avviso il giorno prima e il giorno stesso della scadenza."), 12,
                                    VtColors::textMut()));
    auto *card = new GlassCard(corpo, QMargins(18, 16, 18, 16), VtColors::alpha(colore, 0.22));
    card->setObjectName(QStringLiteral("scadenzeDaPagare"));
    // Exposes the count of overdue forms on the widget itself, where it can be read without going
    // through the labels or colours.
    card->setProperty("scaduti", scaduti);
    return card;
}

// ------------------------------------------------------------------ flows

QCoro::Task<void> ScadenzeScreen::_segnaPagato(F24Pagamento f24, QString conferma)
{
    // The same write as the detail page's, started from the card, so there is no page to close.
    // The messenger is found before the wait, while the screen certainly exists.
    QPointer<ScadenzeScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const std::optional<QDate> data = co_await _chiediDataVersamento(f24);
    // Covers both the screen destroyed during the wait and the dialog cancelled; in either case
    // the form stays to be paid.
    if (!self || !data)
        co_return;
    const QString id = f24.id;
    const QDateTime quando = data->startOfDay();
    const std::function<QCoro::Task<void>()> scrittura = [id, quando] {
        return F24Service::instance().segnaPagato(id, quando);
    };
    co_await scriviF24(msg, scrittura, conferma, 4000, QStringLiteral("Non sono riuscito a segnarlo come pagato: "));
}

QCoro::Task<void> ScadenzeScreen::_elimina(F24Pagamento f24)
{
    // The form is held by value in the coroutine's frame, so its id and path remain valid even if
    // the lists are refreshed while the question is open.
    QPointer<ScadenzeScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Paid or not, a form goes only once the user confirms.
    const bool ok =
        co_await vtConferma(this, QStringLiteral("Eliminare questo F24?"),
                            QStringLiteral("Sparisce dall'elenco e non ti avviso più della sua scadenza. Serve "
                                           "per togliere un import sbagliato: non ha effetto sul versamento "
                                           "vero."),
                            QStringLiteral("Elimina"), true);
    if (!self || !ok)
        co_return;
    // The record first: a file without its record is harmless, a record
    // whose file is gone is not.
    const QString id = f24.id;
    // Not passed to scriviF24, because a retry here has to go back through the confirmation and
    // because the file may be removed only after the record is really gone.
    try {
        co_await F24Service::instance().remove(id);
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Eliminazione non riuscita: ") + userErrorText(e), 8000,
                              QStringLiteral("Riprova"), [self, f24] {
                                  // Asked again: the list may have changed meanwhile.
                                  if (self)
                                      spawn(self->_elimina(f24), lcTasse(), kTagF24);
                              });
        // Leaving here keeps the stored file, since the record that points to it is still there.
        co_return;
    }
    // Reached only once the record has been removed. The screen is not tested again, because
    // nothing from here on uses it and the clean-up should go on without it.
    if (f24.filePath)
        co_await ArchivioFileService::instance().elimina(*f24.filePath);
}

QCoro::Task<void> ScadenzeScreen::_importaF24()
{
    // The steps run in a fixed order: consent, choice of the file, paid or not, reading, due date
    // if unpaid, upload, then the record. Leaving at any question before the upload stores neither
    // file nor form. The screen is tested after the waits that precede further use of it.
    QPointer<ScadenzeScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Holds only the messenger, so it can also be used from the catch below, where the screen may
    // no longer exist.
    const std::function<void(const QString &)> errore = [msg](const QString &testo) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Lettura F24 non riuscita: ") + testo);
    };
    try {
        // The file leaves the machine only with a hosted reading service.
        if (F24ImportService::instance().richiedeConsenso()) {
            // Asked before the file is chosen, so that a refusal ends the flow with no document
            // picked or read.
            const bool consenso = co_await AiConsentService::instance().assicuraConsensoPerDocumento(this);
            if (!self || !consenso)
                co_return;
        }
        const std::optional<PickedDoc> doc = co_await F24ImportService::instance().pick();
        // Closing the file chooser gives an empty result, which ends the import silently because
        // it is not an error.
        if (!self || !doc)
            co_return;
        // Asked before the reading starts. The answer is needed afterwards, because the one date
        // read from the form is taken as the payment date of a paid form and as the proposed due
        // date of an unpaid one.
        const std::optional<bool> pagato = co_await _chiediSePagato();
        if (!self || !pagato)
            co_return;
        const QStringList passi{QStringLiteral("Apro il file…"), QStringLiteral("Leggo i tributi con l'AI…")};
        // The reading task is handed to the progress view together with the captions of its steps.
        // The document stays in this frame, since its bytes are needed again for the upload.
        const ImportOutcome<F24Result> esito = co_await ImportProgress::run(this, QStringLiteral("Importo F24"), passi,
                                                                            F24ImportService::instance().analyze(*doc));
        if (!self)
            co_return;
        // Failures of the reading come back inside the outcome and not as exceptions, so they are
        // handled here; the catch at the end covers what the other steps throw.
        if (!esito.ok()) {
            errore(userErrorText(esito.error));
            co_return;
        }
        const F24Result r = *esito.value;
        // A form without a positive total is refused before anything is uploaded. This also
        // guarantees that the dereferences of r.totale below are valid.
        if (!r.totale || *r.totale <= 0) {
            if (msg)
                msg->showSnackBar(
                    QStringLiteral("Importo F24 non rilevato. Riprova con una foto più nitida o col PDF originale."));
            co_return;
        }
        std::optional<QDateTime> data;
        // A paid form takes the date as it was read, without asking, and may be left with none.
        // For an unpaid one the user confirms or supplies it, because the reminders depend on it.
        if (*pagato) {
            data = r.dataVersamento;
        } else {
            std::optional<QDate> letta;
            if (r.dataVersamento)
                letta = r.dataVersamento->date();
            const std::optional<QDate> scelta = co_await _confermaScadenza(letta, *r.totale);
            // Cancelling the due date abandons the import. The file has not been uploaded yet, so
            // there is nothing to remove.
            if (!self || !scelta)
                co_return;
            data = scelta->startOfDay();
        }

        // A failed upload is told: try again, or keep the form without its file.
        std::optional<QString> percorso;
        // Three ways out: a stored path, the choice to go on without the file, or giving up, which
        // leaves the whole flow. Choosing "Riprova" goes round again.
        while (true) {
            // Sends the bytes already in memory, so a retry needs neither a new choice of the file
            // nor a second reading.
            percorso = co_await ArchivioFileService::instance().caricaF24(doc->bytes, doc->extension, doc->mimeType);
            if (!self)
                co_return;
            if (percorso)
                break;
            const std::optional<bool> ancora = co_await _chiediCaricamentoFallito();
            if (!self || !ancora)
                co_return;
            // percorso is still empty here, and that is how the code below recognises a form saved
            // without its file.
            if (!*ancora)
                break;
        }

        F24Pagamento f;
        // The fallback to the current time concerns only paid forms whose date was not read: the
        // unpaid branch has set a date or has already returned.
        f.data = data.value_or(Clock::instance().now());
        f.totale = *r.totale;
        f.tributi = r.tributi;
        f.pagato = *pagato;
        f.filePath = percorso;
        f.dataNota = true;
        QString riuscita;
        qint64 durata = 3000;
        // The missing file is announced ahead of the other cases, whether the form is paid or not,
        // because the original cannot be opened later. The longer messages also stay longer: 5 and
        // 6 seconds against 3.
        if (!percorso) {
            riuscita = QStringLiteral("F24 memorizzato senza il file del modello: %1.").arg(euro2(f.totale));
            durata = 5000;
        } else if (f.pagato) {
            riuscita = QStringLiteral("F24 importato: ") + euro2(f.totale);
            if (!r.tributi.isEmpty())
                riuscita += QStringLiteral(" (%1)").arg(
                    NumeroItaliano::conteggio(r.tributi.size(), QStringLiteral("tributo"), QStringLiteral("tributi")));
        } else {
            riuscita =
                QStringLiteral("F24 da pagare memorizzato: %1, scadenza %2. Ti avviso il giorno prima e il giorno "
                               "stesso.")
                    .arg(euro2(f.totale), dataF24Schermo(f.data, "d MMMM"));
            durata = 6000;
        }
        // The completed form is copied into the function, so "Riprova" stores the same data with
        // the same path and does not upload the file again.
        const std::function<QCoro::Task<void>()> scrittura = [f] { return aggiungiF24ConFile(f); };
        // scriviF24 reports its own failures, so an error in saving is worded as such and does not
        // appear as a failed reading through the catch below.
        co_await scriviF24(msg, scrittura, riuscita, durata, QStringLiteral("F24 non salvato: "));
    } catch (const std::exception &e) {
        errore(userErrorText(e));
    }
}

QCoro::Task<void> ScadenzeScreen::_aggiungiF24AMano()
{
    // Builds a paid form out of an amount, a date and a category, with no file. The dialog checks
    // the amount before it closes, so what follows the wait can rely on a positive number.
    QPointer<ScadenzeScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const QDate oggi = Clock::instance().today();
    // From 1 January two years back to 1 January of next year: during 2025 that is 1 January 2023
    // to 1 January 2026.
    const QDate primo(oggi.year() - 2, 1, 1);
    const QDate ultimo(oggi.year() + 1, 1, 1);
    // Shared among the picker's callback, the button's text and this coroutine, which reads the
    // final date after the dialog has closed.
    auto data = std::make_shared<QDate>(oggi);

    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(
        scadenze_ui::testo(QStringLiteral("Se hai il movimento in banca ma non il modello F24, registralo qui: "
                                          "serve a chiudere la scadenza giusta."),
                           13.5, VtColors::textDim()));
    auto *campo = new QLineEdit;
    campo->setObjectName(QStringLiteral("scadenzeManoImporto"));
    campo->setPlaceholderText(QStringLiteral("0,00"));
    // Only suggests a numeric layout to on-screen keyboards and restricts nothing, so the text
    // still has to be checked when it is submitted.
    campo->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto *conEuro = new QWidget;
    auto *el = new QHBoxLayout(conEuro);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(6);
    el->addWidget(vtEtichetta(QStringLiteral("€ "), vtFont(15, 600), VtColors::textDim()));
    el->addWidget(campo, 1);
    l->addWidget(new VtCampo(QStringLiteral("Importo versato"), conEuro));
    auto *errore = vtEtichetta(QString(), vtFont(12), ColoriScadenze::rosso());
    errore->setObjectName(QStringLiteral("scadenzeManoErrore"));
    errore->hide();
    l->addWidget(errore);

    auto *quando = vtBottone(QString(), VtStileBottone::contorno);
    quando->setObjectName(QStringLiteral("scadenzeManoData"));
    quando->setIcon(vtIcon(QStringLiteral("event"), Qt::white));
    QPointer<QPushButton> q(quando);
    // Reads the shared date at each call, so the same function serves for the first text and after
    // every choice.
    const std::function<void()> aggiornaData = [q, data] {
        if (q)
            q->setText(QStringLiteral("Pagato il ") + QLocale().toString(*data, QStringLiteral("d MMMM yyyy")));
    };
    aggiornaData();
    connect(quando, &QPushButton::clicked, quando, [q, data, primo, ultimo, aggiornaData] {
        if (!q)
            return;
        // The button is the context of the connection: if the dialog is closed while the picker is
        // open, the callback is dropped instead of touching a button that is gone.
        QCoro::connect(vtScegliData(q.data(), *data, primo, ultimo), q.data(),
                       [data, aggiornaData](std::optional<QDate> scelta) {
                           // A picker closed without a choice leaves the earlier date in place,
                           // and the text already matches it.
                           if (scelta) {
                               *data = *scelta;
                               aggiornaData();
                           }
                       });
    });
    l->addWidget(quando);

    l->addWidget(scadenze_ui::testo(QStringLiteral("Che cosa hai pagato?"), 13.5, Qt::white, 600));
    // Makes the choices exclusive and gives each the index it has in scelte. That index is what
    // the dialog returns and what later picks the section.
    auto *gruppo = new QButtonGroup(contenuto);
    const QList<QPair<QString, QString>> scelte{{QStringLiteral("inps"), QStringLiteral("Contributi INPS")},
                                                {QStringLiteral("imposta"), QStringLiteral("Imposte")},
                                                {QStringLiteral("iva"), QStringLiteral("IVA")}};
    for (int i = 0; i < scelte.size(); ++i) {
        auto *r = new QRadioButton(scelte.at(i).second);
        r->setObjectName(QStringLiteral("scadenzeMano_") + scelte.at(i).first);
        // The first choice starts selected, so checkedId() does not return -1 when the user leaves
        // the choices untouched.
        r->setChecked(i == 0);
        gruppo->addButton(r, i);
        l->addWidget(r);
    }

    auto *dialog = new VtDialog(this, QStringLiteral("Versamento già fatto"), contenuto);
    dialog->setObjectName(QStringLiteral("scadenzeManoDialog"));
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("scadenzeManoAnnulla"));
    QPointer<VtDialog> d(dialog);
    dialog->aggiungiAzione(
        QStringLiteral("Registra"),
        [d, campo, errore, gruppo] {
            // Rejects text that cannot be read, infinities and NaN, zero and negative amounts. The
            // dialog closes only when the amount passes, so an error is corrected in place.
            const std::optional<double> importo = NumeroItaliano::leggi(campo->text());
            if (!importo || !std::isfinite(*importo) || *importo <= 0) {
                // The typed text stays: the user corrects it.
                errore->setText(QStringLiteral("Inserisci un importo valido."));
                errore->show();
                campo->setFocus();
                return;
            }
            // The values are taken out of the widgets now, because the widgets may be gone when
            // the waiting coroutine resumes. The date is not in the map: it already lives in the
            // shared pointer.
            if (d)
                d->done(QVariantMap{{QStringLiteral("importo"), *importo},
                                    {QStringLiteral("scelta"), gruppo->checkedId()}});
        },
        VtStileBottone::pieno, QStringLiteral("scadenzeManoRegistra"));
    // Queued so that it runs on a later turn of the event loop, once the dialog has been started
    // below; focus asked for before the field is shown might not hold.
    QMetaObject::invokeMethod(
        campo,
        [c = QPointer<QLineEdit>(campo)] {
            if (c)
                c->setFocus();
        },
        Qt::QueuedConnection);
    const QVariant v = co_await dialog->run();
    if (!self || !v.isValid() || v.isNull())
        co_return;
    const QVariantMap m = v.toMap();
    const double importo = m.value(QStringLiteral("importo")).toDouble();
    // Keeps the index within the three sections whatever the map holds: -1 becomes 0, and a
    // missing entry reads as 0 too.
    const int scelta = std::clamp(m.value(QStringLiteral("scelta")).toInt(), 0, 2);
    // Same order as scelte, which the index refers to: 0 is INPS, 1 is Erario, 2 is IVA.
    // Reordering or extending one list requires the same change in the other, and in the bounds of
    // the clamp above.
    static const QStringList sezioni{QStringLiteral("INPS"), QStringLiteral("Erario"), QStringLiteral("IVA")};

    F24Pagamento f;
    f.data = data->startOfDay();
    f.totale = importo;
    // One line carries the whole amount. Its sum therefore equals the total, and the detail page
    // shows neither the notice of missing lines nor the one about a difference.
    TributoF24 t;
    t.codice = QStringLiteral("—");
    t.descrizione = QStringLiteral("inserito a mano");
    t.sezione = sezioni.at(scelta);
    t.importo = importo;
    f.tributi = {t};
    f.pagato = true;
    f.dataNota = true;
    // Calls the store directly, since there is no uploaded file to confirm. The form is copied, so
    // a retry registers the same amount and date.
    const std::function<QCoro::Task<void>()> scrittura = [f] { return F24Service::instance().add(f); };
    const QString riuscita = QStringLiteral("Versamento di %1 registrato.").arg(euro2(importo));
    co_await scriviF24(msg, scrittura, riuscita, VtMessenger::kDurata, QStringLiteral("Versamento non registrato: "));
}

/*
 * Builds the page of tax deadlines and F24 forms for one year. Thirteen streams each fill one
 * field of m_fonti and report to _pianifica, which waits until the lists are in, a failure comes
 * or a timer runs out, and then queues one _ricostruisci. That turns the lists into m_calendario
 * and a queue of build steps, m_passi. _costruisci runs the steps a share at a time on a hidden
 * page, and _mostraNuova swaps it for the page on screen. Everything drawn is read from
 * m_calendario, so a change of data means a new page, not an edit of the old one.
 */
#include "screens/tasse/scadenze_screen.h"

#include "screens/tasse/scadenze_screen_p.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/pagate_registro.h"
#include "services/cruscotto/bilancio_service.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "services/tasse/archivio_file_service.h"
#include "services/tasse/f24_service.h"
#include "services/tasse/scadenze_builder.h"
#include "utils/numero_italiano.h"
#include "widgets/errore_caricamento.h"
#include "widgets/glass.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "device/url_opener.h"
#include "error.h"
#include "platform/platform.h"
#include "settings.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The lists, in the order the page reads them.
enum FlussoScadenze {
    // Each value is both a bit position in m_consegnati and a key in m_errori, so the values must
    // stay distinct and without gaps. Their order need not follow the order of the listen calls in
    // _ascolta.
    kFlussoProfilo,
    kFlussoIncassi,
    kFlussoPagateRegistro,
    kFlussoFattureAnno,
    kFlussoFatturePrecedenti,
    kFlussoBilanci,
    kFlussoF24Anno,
    kFlussoF24AnnoDopo,
    kFlussoF24DaPagare,
    kFlussoIncassiPrecedenti,
    kFlussoPagateRegistroPrecedenti,
    kFlussoF24Precedenti,
    kFlussoPassive,
    // The count, so it must stay last. With 13 streams the full mask is (1 << 13) - 1 = 8191. The
    // mask is computed as an int, which leaves room for 30 streams. A value added above without a
    // listener in _ascolta would keep completo() false for good.
    kFlussiScadenze
};

// The date badge of a tile: the day, and below it the month in capitals.
class BadgeScadenza : public QWidget {
public:
    // The tooltip carries the year, which the badge itself has no room for.
    BadgeScadenza(const QDate &giorno, QColor colore) : m_giorno(giorno), m_colore(colore)
    {
        setObjectName(QStringLiteral("scadenzeBadge"));
        setFixedSize(54, 58);
        setToolTip(QLocale().toString(giorno, QStringLiteral("d MMMM yyyy")));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the centre of the 1 pixel outline on pixel centres, so it is
        // drawn sharp and not cut at the edge: a width of 54 gives a rectangle from 0.5 to 53.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(VtColors::alpha(m_colore, 0.55), 1));
        p.setBrush(VtColors::alpha(m_colore, 0.14));
        p.drawRoundedRect(r, 12, 12);
        p.setPen(m_colore);
        p.setFont(vtFont(20, 800));
        // The two text boxes overlap slightly, the day from 4 to 34 below the top of the frame and
        // the month from 32 to 50. Both are centred in their box, so a change of font size needs
        // these offsets checked again.
        p.drawText(QRectF(r.left(), r.top() + 4, r.width(), 30), Qt::AlignCenter, QString::number(m_giorno.day()));
        p.setFont(vtFont(10.5, 700, 0.8));
        p.drawText(QRectF(r.left(), r.top() + 32, r.width(), 18), Qt::AlignCenter,
                   QLocale().toString(m_giorno, QStringLiteral("MMM")).toUpper());
    }

private:
    QDate m_giorno;
    QColor m_colore;
};

// The frame of a tile: a translucent fill and an outline, green when the
// deadline is settled or is a reminder.
class CorniceScadenza : public QWidget {
public:
    CorniceScadenza(bool verde) : m_verde(verde) { setObjectName(QStringLiteral("scadenzeTile")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(
            QPen(m_verde ? VtColors::alpha(ColoriScadenze::verde(), 0.7) : VtColors::white(0.12), m_verde ? 1.4 : 1));
        p.setBrush(VtColors::white(0.06));
        p.drawRoundedRect(r, 16, 16);
    }

private:
    bool m_verde;
};

QString dataScadenze(const QDateTime &d, const char *formato)
{
    return QLocale().toString(d.date(), QString::fromLatin1(formato));
}

} // namespace

// ------------------------------------------------------------------ helpers

namespace scadenze_ui {

QLabel *testo(const QString &t, qreal punti, const QColor &colore, int peso)
{
    return vtTesto(t, vtFont(punti, peso), colore);
}

// contenuto takes all the spare width, while the icon and destra stay at the top when the text
// wraps. destra may be null and is then left out. The layout makes the widgets passed in children
// of the new row, which has no parent until the caller places it.
QWidget *rigaIcona(const QString &icona, const QColor &coloreIcona, QWidget *contenuto, QWidget *destra)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(10);
    l->addWidget(vtEtichettaIcona(icona, 18, coloreIcona), 0, Qt::AlignTop);
    l->addWidget(contenuto, 1);
    if (destra)
        l->addWidget(destra, 0, Qt::AlignTop | Qt::AlignRight);
    return w;
}

QLabel *avvertenza(const QString &t)
{
    auto *l = vtTesto(t, vtFont(11.5, 500), ColoriScadenze::ambra());
    l->setObjectName(QStringLiteral("scadenzeAvvertenza"));
    return l;
}

} // namespace scadenze_ui

// ------------------------------------------------------------------ texts

QString ScadenzeScreen::_quando(const F24Pagamento &f24, const QDateTime &adesso, const QString &formato)
{
    // Must come before the count of days: without a known date, neither the date nor the distance
    // from today would mean anything.
    if (!f24.dataNota)
        return QStringLiteral("Scadenza non indicata — apri l'F24 e inseriscila");
    const QString data = QLocale().toString(f24.data.date(), formato);
    // Negative once the date has passed: -3 gives the overdue text with a count of 3, 0 and 1 have
    // their own wording, and from 2 on the plural is right without a call to conteggio.
    const int g = f24.giorniAllaScadenza(adesso);
    if (g < 0)
        return QStringLiteral("Scaduto il %1 — %2 fa")
            .arg(data, NumeroItaliano::conteggio(-g, QStringLiteral("giorno"), QStringLiteral("giorni")));
    if (g == 0)
        return QStringLiteral("Scade OGGI");
    if (g == 1)
        return QStringLiteral("Scade domani, %1").arg(data);
    return QStringLiteral("Scade il %1 — fra %2 giorni").arg(data).arg(g);
}

QString ScadenzeScreen::_codiceTributo(const Scadenza &riga)
{
    return codiceTributo(riga);
}

// The surcharge is shown only when there is one. With 1000 of VAT on sales, 400 on purchases and
// interessi 6 the line names all three; _tile adds the same interessi to daVersare for the amount
// to pay, 600 + 6 = 606.
QString ScadenzeScreen::_ivaSub(const PeriodoIva &periodo)
{
    QString t = QStringLiteral("IVA vendite %1 − acquisti %2").arg(euro2(periodo.ivaDebito), euro2(periodo.ivaCredito));
    if (periodo.interessi > 0)
        t += QStringLiteral(" + magg. 1% ") + euro2(periodo.interessi);
    return t;
}

// ------------------------------------------------------------------ streams

ScadenzeScreen::ScadenzeScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scadenzeScreen"));
    setProperty("schermata", QStringLiteral("ScadenzeScreen"));
    // Read once and before anything else: the header, the streams in _ascolta and the calendar in
    // _body all use this same year.
    m_anno = Clock::instance().today().year();

    // The year goes with the line under the title: every page of the shell
    // keeps its title at the same place.
    auto *testata = new VtTestataPagina(
        QStringLiteral("Scadenze F24"),
        QStringLiteral("Anno %1 · Stime calcolate sui tuoi incassi e sulle tue fatture.").arg(m_anno));
    m_corpo = new QWidget;
    m_corpo->setObjectName(QStringLiteral("scadenzeCorpo"));
    m_lista = new QVBoxLayout(m_corpo);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(14);
    vtCorniceSchermata(this, testata, m_corpo);
    // The scroll area is looked up among the children, so this has to follow vtCorniceSchermata.
    // The result can be null, which is why _mostraNuova tests m_scorri before it uses it.
    m_scorri = findChild<QScrollArea *>();

    // Until the lists arrive the page shows the calendar of empty lists.
    _ricostruisci();
    _ascolta();
    // Files of F24 imports stopped before their form was written.
    spawn(ArchivioFileService::instance().pulisciOrfani(), lcTasse(), QStringLiteral("[scadenze]"));
}

ScadenzeScreen::~ScadenzeScreen() = default;

void ScadenzeScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

// True when each stream has delivered or ended since the last _ascolta. A failure sets no bit, so
// a failed stream keeps this false until it delivers or ends.
bool ScadenzeScreen::completo() const
{
    return m_consegnati == (1 << kFlussiScadenze) - 1;
}

// Run by the constructor and again by the retry button. The old subscriptions are cancelled first,
// otherwise each retry would leave a second set of listeners writing to the same fields. The
// delivered mask and the errors start from zero, but m_fonti keeps its lists until new ones
// replace them.
void ScadenzeScreen::_ascolta()
{
    for (StreamSubscription &s : m_ascolti)
        s.cancel();
    m_ascolti.clear();
    m_consegnati = 0;
    m_errori.clear();

    QPointer<ScadenzeScreen> self(this);
    // The common end of each delivery. The guard matters because the callback holds no claim on
    // the screen's lifetime, and self becomes null when the screen is destroyed.
    const auto consegnato = [self](int flusso) {
        if (!self)
            return;
        self->m_consegnati |= 1 << flusso;
        self->m_errori.remove(flusso);
        self->_pianifica();
    };
    // A list that cannot be read is told, never shown as an empty calendar;
    // a stream that goes on and delivers again clears its failure.
    const auto fallito = [self](int flusso) {
        return [self, flusso](std::exception_ptr e) {
            if (!self)
                return;
            self->m_errori.insert(flusso, userErrorText(e));
            self->_pianifica();
        };
    };
    // A stream that ends without a list counts as delivered, so it cannot hold the page back.
    // Unlike a delivery it leaves m_errori alone: a stream that fails and then ends still shows
    // its failure.
    const auto fine = [self](int flusso) {
        return [self, flusso] {
            if (!self)
                return;
            self->m_consegnati |= 1 << flusso;
            self->_pianifica();
        };
    };

    // In this listener and the ones below, the list is stored before consegnato is called, so the
    // rebuild that call leads to finds the new data in m_fonti.
    m_ascolti << ProfiloService::instance().watch().listen(
        this,
        [this, consegnato](std::optional<ProfiloFiscale> p) {
            m_fonti.profilo = std::move(p);
            consegnato(kFlussoProfilo);
        },
        fallito(kFlussoProfilo), fine(kFlussoProfilo));
    m_ascolti << IncassiService::instance().watchAnno(m_anno).listen(
        this,
        [this, consegnato](QList<Incasso> l) {
            m_fonti.incassi = std::move(l);
            consegnato(kFlussoIncassi);
        },
        fallito(kFlussoIncassi), fine(kFlussoIncassi));
    m_ascolti << pagate_registro::watchAnno(m_anno).listen(
        this,
        [this, consegnato](QList<ScadenzaFattura> l) {
            m_fonti.pagateRegistro = std::move(l);
            consegnato(kFlussoPagateRegistro);
        },
        fallito(kFlussoPagateRegistro), fine(kFlussoPagateRegistro));
    m_ascolti << FattureService::instance().watchAnno(m_anno).listen(
        this,
        [this, consegnato](QList<FatturaDoc> l) {
            m_fonti.fattureAnno = std::move(l);
            consegnato(kFlussoFattureAnno);
        },
        fallito(kFlussoFattureAnno), fine(kFlussoFattureAnno));
    m_ascolti << FattureService::instance()
                     .watchAnno(m_anno - 1)
                     .listen(
                         this,
                         [this, consegnato](QList<FatturaDoc> l) {
                             m_fonti.fatturePrecedenti = std::move(l);
                             consegnato(kFlussoFatturePrecedenti);
                         },
                         fallito(kFlussoFatturePrecedenti), fine(kFlussoFatturePrecedenti));
    m_ascolti << BilancioService::instance().watchAll().listen(
        this,
        [this, consegnato](QList<Bilancio> l) {
            m_fonti.bilanci = std::move(l);
            consegnato(kFlussoBilanci);
        },
        fallito(kFlussoBilanci), fine(kFlussoBilanci));
    m_ascolti << F24Service::instance().watchAnno(m_anno).listen(
        this,
        [this, consegnato](QList<F24Pagamento> l) {
            m_fonti.f24Anno = std::move(l);
            consegnato(kFlussoF24Anno);
        },
        fallito(kFlussoF24Anno), fine(kFlussoF24Anno));
    m_ascolti << F24Service::instance()
                     .watchAnno(m_anno + 1)
                     .listen(
                         this,
                         [this, consegnato](QList<F24Pagamento> l) {
                             m_fonti.f24AnnoDopo = std::move(l);
                             consegnato(kFlussoF24AnnoDopo);
                         },
                         fallito(kFlussoF24AnnoDopo), fine(kFlussoF24AnnoDopo));
    // Last year's balance is due this year: its payments and forms too.
    m_ascolti << IncassiService::instance()
                     .watchAnno(m_anno - 1)
                     .listen(
                         this,
                         [this, consegnato](QList<Incasso> l) {
                             m_fonti.incassiPrecedenti = std::move(l);
                             consegnato(kFlussoIncassiPrecedenti);
                         },
                         fallito(kFlussoIncassiPrecedenti), fine(kFlussoIncassiPrecedenti));
    m_ascolti << pagate_registro::watchAnno(m_anno - 1)
                     .listen(
                         this,
                         [this, consegnato](QList<ScadenzaFattura> l) {
                             m_fonti.pagateRegistroPrecedenti = std::move(l);
                             consegnato(kFlussoPagateRegistroPrecedenti);
                         },
                         fallito(kFlussoPagateRegistroPrecedenti), fine(kFlussoPagateRegistroPrecedenti));
    m_ascolti << F24Service::instance()
                     .watchAnno(m_anno - 1)
                     .listen(
                         this,
                         [this, consegnato](QList<F24Pagamento> l) {
                             m_fonti.f24Precedenti = std::move(l);
                             consegnato(kFlussoF24Precedenti);
                         },
                         fallito(kFlussoF24Precedenti), fine(kFlussoF24Precedenti));
    // Withholdings kept on received invoices are the user's to pay.
    m_ascolti << ScadenzarioService::instance().watchPassive().listen(
        this,
        [this, consegnato](QList<ScadenzaFattura> l) {
            m_fonti.passive = std::move(l);
            consegnato(kFlussoPassive);
        },
        fallito(kFlussoPassive), fine(kFlussoPassive));
    m_ascolti << F24Service::instance().watchDaPagare().listen(
        this,
        [this, consegnato](QList<F24Pagamento> l) {
            m_fonti.f24DaPagare = std::move(l);
            consegnato(kFlussoF24DaPagare);
        },
        fallito(kFlussoF24DaPagare), fine(kFlussoF24DaPagare));
}

// Called after each delivery, failure or end of a stream. If a rebuild is already queued there is
// nothing to do, since it reads m_fonti and m_errori only when it runs.
void ScadenzeScreen::_pianifica()
{
    if (m_inAttesa)
        return;
    // Until every list has delivered once, a page built now would be
    // replaced, all its cards, as soon as the next list arrives: the page
    // waits for them, a short while at most. A failure shows at once.
    if (!completo() && m_errori.isEmpty()) {
        // Only the first call starts the timer. Later deliveries do not push it back, so a slow
        // trickle of lists cannot delay the page beyond kAttesaListeMs. Zero stands for no timer
        // running.
        if (m_attesaListe == 0) {
            QPointer<ScadenzeScreen> self(this);
            m_attesaListe = Clock::instance().schedule(kAttesaListeMs, [self] {
                if (!self)
                    return;
                // Cleared before _accoda, so that a list arriving after the timeout can start a
                // new wait. The rebuild then works with the lists that are in m_fonti at that
                // moment.
                self->m_attesaListe = 0;
                self->_accoda();
            });
        }
        return;
    }
    // The last list or a failure came before the timer. Left running, it would build the same page
    // a second time.
    if (m_attesaListe != 0) {
        Clock::instance().cancel(m_attesaListe);
        m_attesaListe = 0;
    }
    _accoda();
}

void ScadenzeScreen::_accoda()
{
    // Events of one turn of the loop make one rebuild.
    if (m_inAttesa)
        return;
    m_inAttesa = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the rebuild, so that a change arriving from here on queues another
            // one instead of being taken for part of this one.
            m_inAttesa = false;
            _ricostruisci();
        },
        Qt::QueuedConnection);
}

void ScadenzeScreen::_ricostruisci()
{
    // A page still being built is for lists that have changed since.
    if (m_nuova) {
        m_nuova->deleteLater();
        m_nuova = nullptr;
    }
    m_passi.clear();
    // Makes any _costruisci call still in the event queue out of date. Without it, a call left
    // over from the dropped page would run steps of the new one, next to the new page's own chain
    // of calls.
    ++m_generazione;
    // The page is built apart, hidden, and put in place whole: shown at
    // once, its cards are laid out in one pass, not once for each card
    // added to the visible list. Until then the page shown stays.
    QVBoxLayout *lista = m_lista;
    auto *pagina = new QWidget(m_corpo);
    pagina->setObjectName(QStringLiteral("scadenzePagina"));
    m_nuova = pagina;
    // m_lista points to the new page's layout only while the steps are being queued, because _body
    // takes its target from it. It goes back to the body's layout before _costruisci, since
    // _mostraNuova empties and refills whatever m_lista points to.
    m_lista = new QVBoxLayout(pagina);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(lista->spacing());
    if (!m_errori.isEmpty()) {
        // The layout is captured by value: when the step runs, m_lista is already the body's
        // layout again.
        m_passi << [this, righe = m_lista] {
            QWidget *e = _errore();
            righe->addWidget(e);
            return e;
        };
    } else {
        _body(m_fonti, Clock::instance().now());
    }
    m_lista = lista;
    _costruisci(m_generazione);
}

// Runs one share of the steps, then either shows the page or queues itself for the next turn. The
// generation passed along ties each queued call to the page it was started for; a call for a
// dropped page returns here without touching m_passi.
void ScadenzeScreen::_costruisci(int generazione)
{
    if (generazione != m_generazione || !m_nuova)
        return;
    // A page of at most kPassiPerGiro cards and rows is built in one go;
    // a longer one a share per turn of the loop, each share styled and
    // measured at once, so that no turn holds the interface long.
    QList<QWidget *> fatti;
    // With a share of 4, a page of 10 steps takes three turns of 4, 4 and 2, and the last one also
    // shows it. A step that returns null still uses up a place in the share, but adds nothing to
    // style.
    for (int i = 0; i < kPassiPerGiro && !m_passi.isEmpty(); ++i)
        if (QWidget *w = m_passi.takeFirst()())
            fatti << w;
    if (m_passi.isEmpty()) {
        _mostraNuova();
        return;
    }
    // Hidden widgets are not styled or laid out on their own. Styling comes first because fonts
    // and margins change the size hints that the layout measures below, at the width the page will
    // have once shown.
    for (QWidget *w : std::as_const(fatti))
        w->ensurePolished();
    m_nuova->resize(m_corpo->width(), std::max(m_nuova->height(), 1));
    m_nuova->layout()->activate();
    QPointer<ScadenzeScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, generazione] {
            if (self)
                self->_costruisci(generazione);
        },
        Qt::QueuedConnection);
}

void ScadenzeScreen::_mostraNuova()
{
    QWidget *pagina = m_nuova;
    // From here the page belongs to the visible list. Were m_nuova still set, the next
    // _ricostruisci would delete the page on screen.
    m_nuova = nullptr;
    const int scorrimento = m_scorri ? m_scorri->verticalScrollBar()->value() : 0;
    // Takes out the old page and the stretch added after it. takeAt hands over the layout item but
    // not its widget, so each is disposed of separately. The widget is hidden at once because
    // deleteLater acts only when control returns to the event loop.
    while (QLayoutItem *item = m_lista->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // At the width it will have: shown at a widget's first size, the page
    // would lay every text out at that width first.
    pagina->resize(m_corpo->width(), pagina->height());
    m_lista->addWidget(pagina);
    // Styled now, in its place: the turn that shows it has the layout to do.
    pagina->ensurePolished();
    m_lista->addStretch(1);
    ++m_ricostruzioni;
    if (m_scorri) {
        QPointer<QScrollArea> scorri(m_scorri);
        // A scroll bar cuts a value down to its current range. The new page's height is not in
        // that range yet, so the position is put back a turn later; set now, 900 could end up as
        // 0. If the new page is shorter, the view ends at its bottom.
        QMetaObject::invokeMethod(
            m_scorri,
            [scorri, scorrimento] {
                if (scorri)
                    scorri->verticalScrollBar()->setValue(scorrimento);
            },
            Qt::QueuedConnection);
    }
}

QWidget *ScadenzeScreen::_errore()
{
    // Needs at least one entry in m_errori and shows the text of the first. That holds because
    // _ricostruisci queues this step only when there are errors and runs it in the same call.
    // Retrying subscribes again and calls _pianifica, so the error stays on screen until the next
    // rebuild.
    auto *e = new ErroreCaricamento(QStringLiteral("Non riesco a leggere le tue scadenze"),
                                    QStringLiteral("Senza tutti i dati il calendario sarebbe sbagliato, quindi non "
                                                   "te lo mostro a metà. Controlla la connessione e riprova."),
                                    m_errori.cbegin().value(), [self = QPointer<ScadenzeScreen>(this)] {
                                        if (self) {
                                            self->_ascolta();
                                            self->_pianifica();
                                        }
                                    });
    e->setObjectName(QStringLiteral("scadenzeErrore"));
    return e;
}

// ------------------------------------------------------------------ page

void ScadenzeScreen::_body(const FontiScadenze &fonti, const QDateTime &adesso)
{
    m_calendario = calcolaCalendario(fonti, m_anno, adesso, RatesService::instance().config());
    // The steps below capture c by reference and run after this method has returned. That works
    // because c refers to the member m_calendario; a reference to a local calendar would dangle.
    const CalendarioScadenze &c = m_calendario;
    // The page as steps, each a card, a strip or a row, built in order by
    // _costruisci. The calendar stays in m_calendario meanwhile: a change
    // of the lists drops the steps left before it is computed again.
    QVBoxLayout *lista = m_lista;
    const auto passo = [this, lista](std::function<QWidget *()> crea) {
        // Both the target layout and the maker are copied into the step, which outlives this call.
        // A maker may return null for a card that does not apply, as _fasciaStima does, and then
        // nothing is added.
        m_passi << [lista, crea] {
            QWidget *w = crea();
            if (w)
                lista->addWidget(w);
            return w;
        };
    };

    passo([this, &c] { return _recapCard(c); });
    // One icon for every strip: a year of overpayments makes many of them.
    const QIcon avviso =
        c.copertura.eccedenze.isEmpty() ? QIcon() : vtIcon(QStringLiteral("warning_amber"), ColoriScadenze::ambra());
    for (const EccedenzaF24 &e : c.copertura.eccedenze) {
        passo([avviso, e] {
            auto *f = new VtFascia(
                avviso,
                QStringLiteral("Hai versato %1 in più. Il pagamento del %2 supera quello che c'era da pagare, ma "
                               "l'eccedenza non corrisponde a nessuna rata successiva: non l'ho spostata da sola. "
                               "Chiedi al commercialista se va portata in compensazione e su quale scadenza.")
                    .arg(euro2(e.importo), dataScadenze(e.data, "d MMMM")),
                ColoriScadenze::ambra());
            f->setObjectName(QStringLiteral("scadenzeEccedenza"));
            return f;
        });
    }
    passo([this, &c] { return _prospettoCard(c); });
    passo([this, &c] { return _fasciaStima(c); });
    if (!c.daPagare.isEmpty())
        passo([this, &c] { return _daPagareCard(c); });
    if (c.haImporti()) {
        // Copied, not referenced: a delivery overwrites m_fonti.profilo at once, while steps of
        // the page under construction may still be waiting to run.
        const std::optional<ProfiloFiscale> profilo = fonti.profilo;
        passo([this, &c, profilo] {
            auto *pdf = vtBottone(QStringLiteral("Scarica prospetto F24 (PDF)"), VtStileBottone::contorno);
            pdf->setObjectName(QStringLiteral("scadenzeScaricaProspetto"));
            pdf->setIcon(vtIcon(QStringLiteral("picture_as_pdf"), Qt::white));
            // The button keeps its own copy of the rows and the year. Its page stays on screen
            // while the next one is built, when m_calendario already holds other data, so the PDF
            // matches the figures the user sees.
            const QList<F24Riga> righe = c.righePdf();
            const int anno = m_anno;
            connect(pdf, &QPushButton::clicked, this, [this, profilo, righe, anno] {
                spawn(_scaricaProspetto(profilo, righe, anno), lcTasse(), QStringLiteral("[scadenze]"));
            });
            return pdf;
        });
    }
    for (int i = 0; i < c.righe.size(); ++i)
        passo([this, &c, i] { return _tile(c, i); });
    // The paid forms' card, then its rows one step each.
    auto righe = std::make_shared<scadenze_ui::RigheF24>();
    passo([this, &c, righe] { return _f24Card(c, *righe); });
    for (const F24Pagamento &f : c.pagati)
        m_passi << [this, f, righe] { return _rigaF24Pagata(f, *righe); };
    passo([this, &c] { return _fasciaRegime(c); });
    passo([this] { return _disclaimer(); });
}

QWidget *ScadenzeScreen::_recapCard(const CalendarioScadenze &c)
{
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(new VtOcchiello(QStringLiteral("Ancora da versare nel %1").arg(c.adesso.date().year())));
    // Amounts up to one cent count as nothing left to pay, here and in the tests below, so that a
    // remainder such as 0.004 from sums in floating point does not turn the total red.
    auto *totale = vtEtichetta(euro2(c.daVersare), vtFont(34, 800),
                               c.daVersare > 0.01 ? ColoriScadenze::rosso() : ColoriScadenze::verde());
    totale->setObjectName(QStringLiteral("scadenzeDaVersare"));
    l->addWidget(totale);
    l->addWidget(
        new VtNumeri({VtNumero{QStringLiteral("Stimato"), euro2(c.totaleStimato), std::nullopt},
                      VtNumero{QStringLiteral("Già pagato (F24)"), euro2(c.pagatoF24), ColoriScadenze::verde()}}));
    if (c.copertura.residuoNonAbbinato > 0.01) {
        auto *t = scadenze_ui::testo(QStringLiteral("%1 di F24 non ancora abbinati a una scadenza con importo.")
                                         .arg(euro2(c.copertura.residuoNonAbbinato)),
                                     12.5, VtColors::textDim());
        t->setObjectName(QStringLiteral("scadenzeNonAbbinati"));
        l->addWidget(t);
    }
    // Takes an index into c.righe, not the row itself, because the open amount is looked up by
    // index with c.residuo. That is what is shown, so a deadline of 500 with 200 already covered
    // reads 300.
    const auto rigaScadenza = [&](int riga, bool arretrata) {
        const Scadenza &s = c.righe.at(riga);
        auto *testi = new QWidget;
        auto *tl = new QVBoxLayout(testi);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(2);
        const QString quando = dataScadenze(s.data, "d MMM");
        tl->addWidget(scadenze_ui::testo(arretrata
                                             ? QStringLiteral("Arretrato: %1 · scaduto il %2").arg(s.titolo, quando)
                                             : QStringLiteral("Prossimo: %1 · %2").arg(s.titolo, quando),
                                         13.5, Qt::white, 600));
        if (s.soloPrimoAcconto && !s.avvertenza.isEmpty())
            tl->addWidget(scadenze_ui::avvertenza(s.avvertenza));
        auto *importo = vtEtichetta(euro2(c.residuo(riga)), vtFont(14, 700), ColoriScadenze::rosso());
        auto *w = scadenze_ui::rigaIcona(arretrata ? QStringLiteral("error") : QStringLiteral("event"),
                                         arretrata ? ColoriScadenze::rosso() : Qt::white, testi, importo);
        w->setObjectName(arretrata ? QStringLiteral("scadenzeArretrata") : QStringLiteral("scadenzeProssima"));
        return w;
    };
    if (c.arretrata)
        l->addWidget(rigaScadenza(*c.arretrata, true));
    if (c.prossima)
        l->addWidget(rigaScadenza(*c.prossima, false));
    // The second condition keeps an empty calendar from claiming that all is settled: with nothing
    // estimated and nothing paid, daVersare is 0 as well.
    if (c.daVersare <= 0.01 && c.pagatoF24 > 0) {
        auto *ok = scadenze_ui::rigaIcona(
            QStringLiteral("check_circle"), ColoriScadenze::verde(),
            scadenze_ui::testo(QStringLiteral("Sei in regola con quanto stimato: gli F24 importati coprono il dovuto."),
                               13.5, ColoriScadenze::verde(), 600),
            nullptr);
        ok->setObjectName(QStringLiteral("scadenzeInRegola"));
        l->addWidget(ok);
    }
    auto *card = new GlassCard(corpo, QMargins(20, 18, 20, 18), QColor(0x63, 0x5B, 0xFF, 0x40));
    card->setObjectName(QStringLiteral("scadenzeRecap"));
    return card;
}

// riga must be a valid index of c.righe. The same number is the key in c.periodi and in
// c.copertura.compensataIl, so these must all come from one calculation. An entry in c.periodi is
// what makes the row a VAT row and selects the second branch.
QWidget *ScadenzeScreen::_tile(const CalendarioScadenze &c, int riga)
{
    const Scadenza &s = c.righe.at(riga);
    const StatoTile t = c.tile(riga);
    const auto periodo = c.periodi.constFind(riga);
    const bool iva = periodo != c.periodi.constEnd();

    auto *tile = new CorniceScadenza(t.bordoVerde);
    tile->setProperty("riga", riga);
    auto *l = new QHBoxLayout(tile);
    l->setContentsMargins(14, 12, 14, 12);
    l->setSpacing(14);
    l->addWidget(new BadgeScadenza(s.data.date(), t.coloreBadge), 0, Qt::AlignTop);

    auto *testi = new QWidget;
    auto *tl = new QVBoxLayout(testi);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(3);
    auto *titolo = scadenze_ui::testo(s.titolo, 15, Qt::white, 700);
    titolo->setObjectName(QStringLiteral("scadenzeTileTitolo"));
    tl->addWidget(titolo);
    const auto riga_ = [tl](const QString &testo, const QColor &colore, const char *nome, int peso = 400) {
        auto *e = scadenze_ui::testo(testo, 12.5, colore, peso);
        e->setObjectName(QString::fromLatin1(nome));
        tl->addWidget(e);
        return e;
    };
    if (!iva) {
        // Tests whether there is an amount, not its value: an amount of 0 is printed, while a
        // reminder without one shows only its description.
        riga_(s.importo ? euro2(*s.importo) + QStringLiteral(" · ") + s.descrizione : s.descrizione,
              VtColors::textDim(), "scadenzeTileCorpo");
        if (s.soloPrimoAcconto && !s.avvertenza.isEmpty())
            tl->addWidget(scadenze_ui::avvertenza(s.avvertenza));
        if (const auto it = c.copertura.compensataIl.constFind(riga); it != c.copertura.compensataIl.constEnd())
            riga_(QStringLiteral("Coperta dal credito del %1 · versamento in eccesso portato in compensazione")
                      .arg(dataScadenze(*it, "d MMMM")),
                  ColoriScadenze::verde(), "scadenzeTileCompensata");
        // The split is shown only when both parts are present and above 0. With one part alone it
        // would repeat the amount above it.
        if (s.inps && s.imposta && *s.inps > 0 && *s.imposta > 0)
            riga_(QStringLiteral("di cui imposta %1 · INPS %2").arg(euro2(*s.imposta), euro2(*s.inps)),
                  VtColors::textMut(), "scadenzeTileQuote");
    } else {
        const double daVersare = periodo->daVersare + periodo->interessi;
        // The order decides the wording. An advance comes first; then a period whose result goes
        // into the annual balance, unless it belongs to the previous year; then a credit. Only
        // what is left shows an amount to pay, so a previous year's balance gets either the credit
        // or the payment text.
        if (periodo->acconto) {
            riga_(QStringLiteral("Da versare ") + euro2(daVersare), ColoriScadenze::rosso(), "scadenzeTileCorpo", 600);
            riga_(s.descrizione, VtColors::textDim(), "scadenzeTileDescrizione");
        } else if (periodo->saldoAnnuale && !periodo->annoPrecedente) {
            riga_(QStringLiteral("Confluisce nel saldo IVA annuale"), VtColors::textDim(), "scadenzeTileCorpo");
        } else if (t.aCredito) {
            riga_(QStringLiteral("A credito %1 · niente da versare").arg(euro2(periodo->credito)),
                  ColoriScadenze::verde(), "scadenzeTileCorpo", 600);
        } else {
            riga_(QStringLiteral("Da versare ") + euro2(daVersare), ColoriScadenze::rosso(), "scadenzeTileCorpo", 600);
        }
        riga_(_ivaSub(*periodo), VtColors::textMut(), "scadenzeTileIva");
    }
    // At most one of these lines appears. A settled row with an amount is described as covered by
    // the forms; one without can only name the form matched to it, by its index in c.pagati. A
    // part payment comes last, with what is covered and what remains.
    if (t.pagata && t.conImporto)
        riga_(QStringLiteral("Coperta dagli F24 importati"), ColoriScadenze::verde(), "scadenzeTileCopertura", 600);
    else if (t.pagata && t.match)
        riga_(QStringLiteral("F24 importato il %1").arg(dataScadenze(c.pagati.at(*t.match).data, "d MMM")),
              ColoriScadenze::verde(), "scadenzeTileCopertura", 600);
    else if (t.acconto)
        riga_(QStringLiteral("Pagato %1 con F24 · residuo %2").arg(euro2(t.coperto), euro2(t.residuo)),
              ColoriScadenze::viola(), "scadenzeTileCopertura", 600);
    l->addWidget(testi, 1);

    auto *stato = vtEtichetta(t.etichetta, vtFont(12.5, 700), t.coloreEtichetta);
    stato->setObjectName(QStringLiteral("scadenzeTileStato"));
    l->addWidget(stato, 0, Qt::AlignTop | Qt::AlignRight);
    return tile;
}

QWidget *ScadenzeScreen::_fasciaStima(const CalendarioScadenze &c)
{
    // No strip for this regime; the null result is skipped by the step in _body.
    if (c.regime == TipoSoggetto::forfettario)
        return nullptr;
    VtFascia *f = nullptr;
    // Without revenue there is no estimate to explain, so the strip asks for the missing data and
    // names the taxes that depend on it, which differ between a company and the other subjects.
    if (c.ricavi <= 0) {
        const QString testo =
            c.regime == TipoSoggetto::societa
                ? QStringLiteral(
                      "Per stimare IRES e IRAP mi servono ricavi e costi: carica il bilancio %1 o importa le "
                      "fatture dell'anno. Le date del calendario sono già quelle giuste.")
                      .arg(c.anno)
                : QStringLiteral("Per stimare IRPEF, addizionali e contributi mi servono compensi e costi: carica il "
                                 "bilancio %1 o importa le fatture dell'anno. Le date del calendario sono già quelle "
                                 "giuste.")
                      .arg(c.anno);
        f = new VtFascia(vtIcon(QStringLiteral("info"), ColoriScadenze::ambra()), testo, ColoriScadenze::ambra());
    } else {
        f = new VtFascia(vtIcon(QStringLiteral("insights"), ColoriScadenze::viola()),
                         QStringLiteral("Stime calcolate su %1: %2 di ricavi e %3 di costi.")
                             .arg(c.fonte, euro2(c.ricavi), euro2(c.costi)),
                         ColoriScadenze::viola());
    }
    f->setObjectName(QStringLiteral("scadenzeFasciaStima"));
    return f;
}

QWidget *ScadenzeScreen::_fasciaRegime(const CalendarioScadenze &c)
{
    VtFascia *f = nullptr;
    // This regime is tested first, so its text wins even if a VAT period is set. The days and
    // months come from c.rates, while the percentages are words of the sentence: on a tax of 1000
    // it describes instalments of 400 and 600. With neither case there is no strip.
    if (c.regime == TipoSoggetto::forfettario) {
        f = new VtFascia(
            vtIcon(QStringLiteral("info"), ColoriScadenze::ambra()),
            QStringLiteral("Acconti col metodo storico (100% dell'imposta): 1ª rata 40% entro il %1/%2, 2ª "
                           "rata 60% entro il %3/%4. I forfettari non versano IVA. Le date INPS fisse "
                           "valgono per artigiani e commercianti.")
                .arg(c.rates.saldoGiorno)
                .arg(c.rates.saldoMese)
                .arg(c.rates.acconto2Giorno)
                .arg(c.rates.acconto2Mese),
            ColoriScadenze::ambra());
    } else if (c.periodicitaIva) {
        const QString periodicita =
            *c.periodicitaIva == PeriodicitaIva::mensile ? QStringLiteral("mensile") : QStringLiteral("trimestrale");
        f = new VtFascia(
            vtIcon(QStringLiteral("info"), ColoriScadenze::viola()),
            QStringLiteral("IVA %1: IVA a debito (fatture emesse) meno IVA a credito (ricevute), col riporto "
                           "del credito. Importa le fatture per tenerla aggiornata.")
                .arg(periodicita),
            ColoriScadenze::viola());
    }
    if (f)
        f->setObjectName(QStringLiteral("scadenzeFasciaRegime"));
    return f;
}

QWidget *ScadenzeScreen::_disclaimer()
{
    // The label is rich text, so the name, address and host are escaped. An empty address gives
    // the bare name without a link. The three values go in with a single arg call, which replaces
    // them in one pass: a %20 inside an address is then not mistaken for a place marker, as it
    // could be with chained calls.
    const auto link = [](const QString &nome, const QString &indirizzo) {
        if (indirizzo.isEmpty())
            return nome.toHtmlEscaped();
        return QStringLiteral("%1 (<a href=\"%2\" style=\"color:#B9AEE0\">%3</a>)")
            .arg(nome.toHtmlEscaped(), indirizzo.toHtmlEscaped(), QUrl(indirizzo).host().toHtmlEscaped());
    };
    auto *l = new QLabel;
    l->setObjectName(QStringLiteral("scadenzeDisclaimer"));
    // The app's own sentence with the two addresses of the build's settings.
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setFont(vtFont(11.5));
    vtColoreTesto(l, VtColors::textMut());
    l->setText(QStringLiteral("Date e aliquote derivano da quanto pubblicano gli enti: %1 e %2. In caso di differenza, "
                              "fa fede la fonte ufficiale.")
                   .arg(link(QStringLiteral("Agenzia delle Entrate"), BuildSettings::taxAgencySite()),
                        link(QStringLiteral("INPS"), BuildSettings::inpsSite())));
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // QLabel does not open links by itself unless told to; it emits this signal, and the address
    // goes through the platform's opener.
    connect(l, &QLabel::linkActivated, this, [](const QString &url) {
        spawn(Platform::urlOpener().open(QUrl(url)), lcTasse(), QStringLiteral("[scadenze]"));
    });
    auto *card = new GlassCard(l, QMargins(16, 12, 16, 12));
    card->setObjectName(QStringLiteral("scadenzeDisclaimerCard"));
    return card;
}

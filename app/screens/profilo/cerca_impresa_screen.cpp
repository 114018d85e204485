/*
 * Searches the company register and closes the page with the user's choice. _cerca() validates the
 * text, runs the lookup and stores the outcome in m_messaggio, m_risultati and m_nonDisponibile;
 * mostraRisultati() then redraws the page from those members. A tapped card calls scegli() with
 * its index, which pops the page with that CompanyResult, while the manual button pops it with the
 * string "aMano". apri() and apriScelta() wait for that value and tell the cases apart by its
 * type.
 */
#include "screens/profilo/cerca_impresa_screen.h"

#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QString kTagCercaImpresa = QStringLiteral("[cerca-impresa]");

// One result: a glass card that reports a tap (or Enter / Space).
class SchedaImpresa : public GlassCard {
public:
    // The card calls onTap and knows nothing of the page or of its own index. An empty company
    // name is replaced by "(senza nome)", so there is still a line to read and tap.
    SchedaImpresa(const CompanyResult &r, std::function<void()> onTap)
        : GlassCard(nullptr, QMargins(16, 12, 12, 12)), m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);

        auto *contenuto = new QWidget;
        auto *riga = new QHBoxLayout(contenuto);
        riga->setContentsMargins(0, 0, 0, 0);
        riga->setSpacing(10);

        auto *testi = new QVBoxLayout;
        testi->setSpacing(2);
        const QString nomeVisto = r.ragioneSociale.isEmpty() ? QStringLiteral("(senza nome)") : r.ragioneSociale;
        auto *nome = vtEtichetta(nomeVisto, vtFont(14, 600), Qt::white);
        nome->setObjectName(QStringLiteral("cercaImpresaNome"));
        nome->setTextFormat(Qt::PlainText);
        nome->setWordWrap(true);
        // At most two lines of the name.
        nome->setMaximumHeight(QFontMetrics(nome->font()).lineSpacing() * 2 + 2);
        testi->addWidget(nome);
        const QString sotto = r.sottotitolo();
        if (!sotto.isEmpty()) {
            auto *s = new ElisaEtichetta(sotto);
            s->setObjectName(QStringLiteral("cercaImpresaSottotitolo"));
            testi->addWidget(s);
        }
        riga->addLayout(testi, 1);

        auto *freccia = new QLabel;
        freccia->setPixmap(vtIcon(QStringLiteral("chevron_right"), VtColors::textMut()).pixmap(22, 22));
        riga->addWidget(freccia, 0, Qt::AlignVCenter);
        setChild(contenuto);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release must fall inside the card, so pressing and then dragging off it cancels the
        // tap. The base handler runs after the callback, so onTap must not delete the card before
        // it returns.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
        GlassCard::mouseReleaseEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onTap) {
            m_onTap();
            // Returning here keeps a handled key from also reaching the base class.
            return;
        }
        GlassCard::keyPressEvent(e);
    }

private:
    // One line of dimmed text, cut with "…" when it does not fit.
    class ElisaEtichetta : public QLabel {
    public:
        explicit ElisaEtichetta(QString testo) : m_testo(std::move(testo))
        {
            setFont(vtFont(12));
            vtColoreTesto(this, VtColors::textDim());
            setTextFormat(Qt::PlainText);
            setMinimumWidth(40);
            // Ignored keeps the text's length out of the layout's width, so a long line cannot
            // widen the card, and the setText() in resizeEvent() cannot ask for another width.
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setText(m_testo);
            setToolTip(vtSuggerimentoPiano(m_testo));
        }

    protected:
        void resizeEvent(QResizeEvent *e) override
        {
            QLabel::resizeEvent(e);
            // Cuts from the full m_testo, not from the text on show, so widening the window brings
            // back the words that were cut.
            setText(vtElidi(fontMetrics(), m_testo, width()));
        }

    private:
        QString m_testo;
    };

    std::function<void()> m_onTap;
};

} // namespace

CercaImpresaScreen::CercaImpresaScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cercaImpresaScreen"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 8, 0, 0);
    l->setSpacing(10);

    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    m_campo = new QLineEdit;
    m_campo->setObjectName(QStringLiteral("cercaImpresaCampo"));
    m_campo->setPlaceholderText(QStringLiteral("Nome azienda o P.IVA"));
    m_campo->addAction(vtIcon(QStringLiteral("search"), VtColors::textMut()), QLineEdit::LeadingPosition);
    connect(m_campo, &QLineEdit::returnPressed, this, [this] { spawn(_cerca(), lcProfilo(), kTagCercaImpresa); });
    riga->addWidget(m_campo, 1);

    m_cerca = new VtBusyButton(QStringLiteral("Cerca"));
    m_cerca->setObjectName(QStringLiteral("cercaImpresaCerca"));
    connect(m_cerca, &QPushButton::clicked, this, [this] { spawn(_cerca(), lcProfilo(), kTagCercaImpresa); });
    riga->addWidget(m_cerca);
    l->addLayout(riga);

    m_messaggioEtichetta = vtEtichetta(QString(), vtFont(12.5), VtColors::textMut());
    m_messaggioEtichetta->setObjectName(QStringLiteral("cercaImpresaMessaggio"));
    m_messaggioEtichetta->setTextFormat(Qt::PlainText);
    m_messaggioEtichetta->setWordWrap(true);
    m_messaggioEtichetta->hide();
    l->addWidget(m_messaggioEtichetta);

    auto *aMano = vtBottone(QStringLiteral("Inserisci il cliente a mano"), VtStileBottone::contorno);
    aMano->setObjectName(QStringLiteral("cercaImpresaAMano"));
    aMano->setIcon(vtIcon(QStringLiteral("edit"), VtColors::primary()));
    connect(aMano, &QPushButton::clicked, this, [this] {
        // Pops with a string instead of a CompanyResult; apriScelta() compares it with the same
        // literal, so the two must stay equal.
        if (VtNavigator *nav = VtNavigator::of(this))
            nav->popPage(this, QStringLiteral("aMano"));
    });
    aMano->hide();
    m_aMano = aMano;
    l->addWidget(aMano, 0, Qt::AlignLeft);

    auto *contenitore = new QWidget;
    m_lista = new QVBoxLayout(contenitore);
    m_lista->setContentsMargins(0, 4, 0, 16);
    m_lista->setSpacing(10);
    // This stretch stays the last item of the list and pushes the cards to the top.
    // mostraRisultati() relies on it being there.
    m_lista->addStretch(1);
    l->addWidget(vtScorrevole(contenitore), 1);
}

// Checks the type of the returned value first: a CompanyResult fills impresa, and the text "aMano"
// sets the flag. Anything else, such as an empty value, leaves impresa unset and aMano false.
QCoro::Task<CercaImpresaScreen::Scelta> CercaImpresaScreen::apriScelta(QWidget *context)
{
    auto *pagina = new CercaImpresaScreen;
    const QVariant scelta = co_await openVtPage(context, QStringLiteral("Cerca impresa"), pagina);
    Scelta out;
    if (scelta.metaType() == QMetaType::fromType<CompanyResult>())
        out.impresa = scelta.value<CompanyResult>();
    else
        out.aMano = scelta.toString() == QLatin1String("aMano");
    co_return out;
}

QCoro::Task<std::optional<CompanyResult>> CercaImpresaScreen::apri(QWidget *context)
{
    auto *pagina = new CercaImpresaScreen;
    const QVariant scelta = co_await openVtPage(context, QStringLiteral("Cerca impresa"), pagina);
    if (scelta.metaType() == QMetaType::fromType<CompanyResult>())
        co_return scelta.value<CompanyResult>();
    // The manual choice ends here as well, so callers who need to tell it from going back must use
    // apriScelta().
    co_return std::nullopt;
}

QCoro::Task<void> CercaImpresaScreen::_cerca()
{
    const QString testo = m_campo->text().trimmed();
    // Counted after trimming, so "Ab " is 2 characters and is turned down without a lookup.
    if (testo.size() < 3) {
        m_messaggio = QStringLiteral("Inserisci almeno 3 caratteri (nome o P.IVA).");
        mostraRisultati();
        co_return;
    }
    // The field's Enter still reaches here while the button is disabled.
    if (m_busy)
        co_return;
    m_busy = true;
    m_messaggio.clear();
    m_risultati.clear();
    // Draws the busy state and removes the old cards before the wait. m_risultati was cleared just
    // above, so no card is left with an index into an emptied list.
    mostraRisultati();

    QString cifre;
    for (const QChar c : testo)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            cifre += c;
    // True only when the whole text is 11 ASCII digits. "01234567890" qualifies; "IT01234567890"
    // also contains 11 digits but differs from them, so it is searched as a name.
    const bool soloPiva = cifre.size() == 11 && cifre == testo;

    // The user can leave the page during the lookup, so results are collected in locals and
    // members are written only after the check on self.
    QPointer<CercaImpresaScreen> self(this);
    QList<CompanyResult> trovati;
    std::optional<QString> errore;
    bool nonDisponibile = false;
    try {
        std::optional<CompanyResult> una;
        if (soloPiva) {
            const std::optional<CompanyResult> r = co_await CompanyService::instance().perPiva(testo);
            una = r;
        }
        // A number with no match falls through to the general search with the same text. An
        // exception from perPiva() skips that second attempt and goes straight to the handlers.
        if (una) {
            trovati = {*una};
        } else {
            const QList<CompanyResult> elenco = co_await CompanyService::instance().cerca(testo);
            trovati = elenco;
        }
    } catch (const CompanyException &e) {
        errore = e.messaggio();
        nonDisponibile = e.nonDisponibile();
    } catch (...) {
        errore = QStringLiteral("Ricerca non riuscita.");
    }
    if (!self)
        co_return;
    // Written after every completed lookup, so the manual button appears when the service reports
    // itself unavailable and goes away after the next search that does not.
    m_nonDisponibile = nonDisponibile;
    if (errore) {
        m_messaggio = *errore;
    } else {
        m_risultati = trovati;
        if (m_risultati.isEmpty())
            m_messaggio = QStringLiteral("Nessuna impresa trovata.");
    }
    // Must be cleared before mostraRisultati(), which passes m_busy to the button; the other way
    // round the button would stay busy.
    m_busy = false;
    mostraRisultati();
}

// Redraws everything from the members, so it must be called after each change to them.
void CercaImpresaScreen::mostraRisultati()
{
    m_cerca->setBusy(m_busy);
    m_messaggioEtichetta->setText(m_messaggio);
    m_messaggioEtichetta->setVisible(!m_messaggio.isEmpty());
    m_aMano->setVisible(m_nonDisponibile);

    // Stops at one item, which is the trailing stretch. The layout does not own its widgets, so
    // each card is deleted along with its item.
    while (m_lista->count() > 1) {
        // Only the search replaces the cards, never a card's own tap.
        QLayoutItem *item = m_lista->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_risultati.size(); ++i) {
        // The card captures the index and not the company. That holds because the cards are
        // rebuilt whenever m_risultati changes. Inserting at i keeps the register's order and
        // leaves the stretch last.
        auto *scheda = new SchedaImpresa(m_risultati.at(i), [this, i] { scegli(i); });
        scheda->setObjectName(QStringLiteral("cercaImpresaRisultato%1").arg(i));
        m_lista->insertWidget(i, scheda);
    }
}

void CercaImpresaScreen::scegli(int indice)
{
    // A stale index is ignored rather than read past the end of the list.
    if (indice < 0 || indice >= m_risultati.size())
        return;
    if (VtNavigator *nav = VtNavigator::of(this))
        nav->popPage(this, QVariant::fromValue(m_risultati.at(indice)));
}

/*
 * Builds a small column of copyable rows: the account name, a fixed code and, once known, the
 * customer code. The constructor hides the widget and starts _carica(), which takes one snapshot
 * of the user document, asks the backend for a code if that snapshot has none, and only then hands
 * both values to ricostruisci(). Rows come from _riga(), whose button passes its value to
 * _copia(). The name and code fields are written only after a successful read, while the end of
 * the load is signalled after a failed one too.
 */
#include "screens/comuni/account_header.h"

#include "services/accesso/auth_service.h"
#include "services/accesso/documento_utente.h"
#include "services/backend/fn_call.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"

#include "device/clipboard.h"
#include "error.h"
#include "platform.h"
#include "store/document_store.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A one-line label that ends in "…" when the text has no room.
class ElisaAccountHeader : public QLabel {
public:
    ElisaAccountHeader(const QString &testo, const QFont &font, const QColor &colore, QWidget *parent)
        : QLabel(parent), m_testo(testo)
    {
        setTextFormat(Qt::PlainText);
        setFont(font);
        vtColoreTesto(this, colore);
        // The Ignored policy with no minimum lets the layout make the label narrower than its
        // text; a plain QLabel would hold the row open at full width and nothing would ever be
        // elided.
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(vtSuggerimentoPiano(testo));
        aggiorna();
    }
    QString testoPieno() const { return m_testo; }

    // Measured from the full text, not from the elided one on show, so the hint does not shrink
    // together with the label.
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_testo) + 2, QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        aggiorna();
    }

private:
    // Cuts from m_testo and not from text(), so letters lost in a narrow window come back when it
    // widens.
    void aggiorna() { setText(vtElidi(fontMetrics(), m_testo, std::max(0, width()))); }
    QString m_testo;
};

// The text form of a present, non-null value.
std::optional<QString> presente(const QVariantMap &m, const QString &chiave)
{
    // Absent, invalid and null all give nullopt, but a stored empty string counts as present.
    // Numbers are accepted as well: a stored 1042 gives "1042".
    const auto it = m.constFind(chiave);
    if (it == m.constEnd() || !it->isValid() || it->isNull())
        return std::nullopt;
    return it->toString();
}

} // namespace

AccountHeader::AccountHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("accountHeader"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    setVisible(false);
    _carica();
}

QCoro::Task<void> AccountHeader::_carica()
{
    // The coroutine can outlive the widget. Until the check of self after the last await it works
    // on locals and touches no member.
    QPointer<AccountHeader> self(this);
    const auto uid = AuthService::instance().uid();
    if (!uid) {
        // A QCoro task runs at once up to its first wait, so with nobody signed in the signal
        // fires inside the constructor, before a caller can connect. caricato() tells such a
        // caller that the load is over.
        m_caricato = true;
        emit caricamentoFinito();
        co_return;
    }

    QString nome;
    QString codice;
    bool letto = false;
    try {
        // Takes the first snapshot of the live document and stops there; later changes do not
        // reach this widget.
        const DocumentSnapshot snap = co_await firstOf(documento_utente::osserva(*uid));
        const QVariantMap dati = snap.exists() ? snap.data() : QVariantMap();
        const QVariant profilo = dati.value(QStringLiteral("profilo"));
        if (profilo.typeId() == QMetaType::QVariantMap)
            nome = presente(profilo.toMap(), QStringLiteral("ragioneSociale")).value_or(QString()).trimmed();
        if (nome.isEmpty()) {
            // The first one present, even when empty.
            auto scelto = presente(dati, QStringLiteral("displayName"));
            if (!scelto)
                scelto = presente(dati, QStringLiteral("email"));
            if (!scelto)
                scelto = AuthService::instance().email();
            // With no ragioneSociale, an empty displayName and a filled email, the name ends up
            // empty, because displayName is present and stops the search.
            nome = scelto.value_or(QString()).trimmed();
        }
        codice = presente(dati, QStringLiteral("codiceCliente")).value_or(QString());
        letto = true;
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[account] dati utente non letti:" << errorText(e);
    }

    // A code is requested only after a successful read: if the read failed, the user may well have
    // one already. If the request fails, codice stays empty and the name is still shown.
    if (letto && codice.isEmpty()) {
        try {
            const QVariant r = co_await callFn(QStringLiteral("assegnaCodiceCliente"));
            if (r.typeId() == QMetaType::QVariantMap)
                codice = presente(r.toMap(), QStringLiteral("codiceCliente")).value_or(QString());
        } catch (const std::exception &e) {
            qCWarning(lcAccesso).noquote() << "[account] codice cliente non assegnato:" << errorText(e);
        }
    }

    if (!self)
        co_return;
    if (letto) {
        m_nome = nome;
        m_codiceCliente = codice;
        ricostruisci();
    }
    m_caricato = true;
    emit caricamentoFinito();
}

void AccountHeader::ricostruisci()
{
    vtSvuotaLista(m_layout);
    if (m_nome.isEmpty() && m_codiceCliente.isEmpty()) {
        setVisible(false);
        return;
    }
    if (!m_nome.isEmpty()) {
        auto *nome = new ElisaAccountHeader(m_nome, vtFont(14, 700), Qt::white, this);
        nome->setObjectName(QStringLiteral("accountHeaderNome"));
        m_layout->addWidget(nome);
    }
    m_layout->addWidget(_riga(QStringLiteral("SDI"), kCodiceSdi));
    if (!m_codiceCliente.isEmpty())
        m_layout->addWidget(_riga(QStringLiteral("Codice Cliente"), m_codiceCliente));
    setVisible(true);
}

QWidget *AccountHeader::_riga(const QString &etichetta, const QString &valore)
{
    auto *riga = new QWidget(this);
    riga->setObjectName(etichetta == QLatin1String("SDI") ? QStringLiteral("accountHeaderSdi")
                                                          : QStringLiteral("accountHeaderCodice"));
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    auto *e = vtEtichetta(etichetta + QStringLiteral(": "), vtFont(11, 500), VtColors::textMut(), riga);
    l->addWidget(e);
    auto *v = new ElisaAccountHeader(valore, vtFont(12, 700), Qt::white, riga);
    v->setObjectName(QStringLiteral("accountHeaderValore"));
    l->addWidget(v, 1);
    auto *copia = new QToolButton(riga);
    copia->setObjectName(QStringLiteral("accountHeaderCopia"));
    copia->setIcon(vtIcon(QStringLiteral("content_copy"), VtColors::textDim()));
    copia->setIconSize(QSize(14, 14));
    copia->setFixedSize(24, 24);
    copia->setCursor(Qt::PointingHandCursor);
    copia->setToolTip(QStringLiteral("Copia ") + etichetta);
    copia->setAccessibleName(QStringLiteral("Copia ") + etichetta);
    // The button keeps its own copy of the full value, so an elided label still copies whole.
    connect(copia, &QToolButton::clicked, this, [this, valore, etichetta] { _copia(valore, etichetta); });
    l->addWidget(copia);
    return riga;
}

// A clipboard failure returns before the snack bar, so "copiato" is never announced for a copy
// that threw.
void AccountHeader::_copia(const QString &valore, const QString &etichetta)
{
    try {
        Platform::clipboard().setText(valore);
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[account] appunti non disponibili:" << errorText(e);
        return;
    }
    if (auto *m = VtMessenger::of(this))
        m->showSnackBar(etichetta + QStringLiteral(" copiato"), 1000);
}

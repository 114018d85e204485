#pragma once
// The Vt kit: small view blocks the screens are assembled from. Each block
// draws what it is given and reports taps through the action it received;
// none keeps data of its own or reaches storage. Parameters follow the order
// in which the blocks are described; "none" is an empty icon, an empty
// std::function, a null widget or an empty optional. Screens refresh a block
// with its setters or by building a new one.
#include "app_export.h"
#include "platform/testable.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class VtBarraProgresso;

using VtAzione = std::function<void()>;

// A kicker: the text upper-cased, small (10.5), bold, letter-spaced.
class VT_APP_EXPORT VtOcchiello : public QLabel {
    Q_OBJECT
public:
    explicit VtOcchiello(const QString &testo, QColor colore = VtColors::textMut(), QWidget *parent = nullptr);
    void setTesto(const QString &testo);
};

// The heading of a full screen: kicker, large title, subtitle and actions.
// Below 720 of width the actions go under the texts in a row that scrolls
// sideways; from 720 up they stand at the right, on the texts' bottom line.
class VT_APP_EXPORT VtHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSoglia = 720;

    VtHeader(const QString &occhiello, const QString &titolo, const QString &sottotitolo, QList<QWidget *> azioni = {},
             QWidget *parent = nullptr);

    // Sets (or adds) the kicker over the title.
    void setOcchiello(const QString &occhiello);
    // Sets (or adds) the line under the title.
    void setSottotitolo(const QString &sottotitolo);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    VT_TESTABLE(LayoutTest);
    // Whether the actions currently stand under the texts.
    bool azioniSotto() const { return m_sotto; }
    QWidget *contenitoreAzioni() const { return m_azioni; }
    void disponi(int larghezza);

    QHBoxLayout *m_riga = nullptr;
    QVBoxLayout *m_testi = nullptr;
    VtOcchiello *m_occhiello = nullptr;
    QLabel *m_sottotitolo = nullptr;
    QWidget *m_azioni = nullptr;
    QScrollArea *m_scorri = nullptr;
    bool m_haAzioni = false;
    bool m_sotto = false;
};

// A kicker over a figure (18, or 26 when grande), aligned across.
class VT_APP_EXPORT VtCifra : public QWidget {
    Q_OBJECT
public:
    VtCifra(const QString &etichetta, const QString &valore, QColor colore = Qt::white, bool grande = false,
            Qt::Alignment allineamento = Qt::AlignLeft, QWidget *parent = nullptr);
    void setValore(const QString &valore, std::optional<QColor> colore = std::nullopt);
    QString valore() const;

private:
    QLabel *m_valore = nullptr;
};

// One figure of VtNumeri; a plain value.
struct VtNumero {
    QString etichetta;
    QString valore;
    std::optional<QColor> colore;
};

// A vertical line 1 wide and altezza high, with margine on each side.
class VT_APP_EXPORT VtDivisore : public QWidget {
    Q_OBJECT
public:
    VtDivisore(qreal altezza, qreal margine, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_margine;
};

// A row of figures sharing the width equally, with dividers between them.
class VT_APP_EXPORT VtNumeri : public QWidget {
    Q_OBJECT
public:
    explicit VtNumeri(const QList<VtNumero> &numeri, QWidget *parent = nullptr);
};

// The highlighted gradient card at the top of a dashboard.
class VT_APP_EXPORT VtHero : public QWidget {
    Q_OBJECT
public:
    VtHero(const QString &occhiello, const QString &valore, const QString &didascalia,
           std::optional<double> progresso = std::nullopt, QWidget *parent = nullptr);

    void setValore(const QString &valore);
    void setProgresso(std::optional<double> progresso);
    // The fraction the bar shows (clamped to 0..1), none without a bar.
    std::optional<double> progresso() const { return m_progresso; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_valore = nullptr;
    QLabel *m_didascalia = nullptr;
    VtBarraProgresso *m_barra = nullptr;
    std::optional<double> m_progresso;
};

// A subtle stadium button tinted by colore (white when none). Without an
// action it keeps its look and does nothing.
class VT_APP_EXPORT VtBottoneTenue : public QAbstractButton {
    Q_OBJECT
public:
    VtBottoneTenue(QIcon icona, const QString &etichetta, VtAzione onTap = {},
                   std::optional<QColor> colore = std::nullopt, QWidget *parent = nullptr);

    void setOnTap(VtAzione onTap);
    bool inerte() const { return !m_onTap; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VtAzione m_onTap;
    QColor m_colore;
    bool m_coloreDato;
};

// The same pill as StatusPill.
class VT_APP_EXPORT VtPillola : public StatusPill {
    Q_OBJECT
public:
    VtPillola(const QString &etichetta, QColor colore, QIcon icona = {}, QWidget *parent = nullptr)
        : StatusPill(etichetta, colore, std::move(icona), parent)
    {
        setObjectName(QStringLiteral("vtPillola"));
    }
};

// A toggle chip; a tap runs onTap, the chip does not change by itself.
class VT_APP_EXPORT VtInterruttore : public QAbstractButton {
    Q_OBJECT
public:
    VtInterruttore(const QString &etichetta, bool selezionato, VtAzione onTap, QIcon icona = {},
                   QWidget *parent = nullptr);

    bool selezionato() const { return m_selezionato; }
    void setSelezionato(bool selezionato);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VtAzione m_onTap;
    bool m_selezionato;
};

// A segmented control; a tap on any segment (the selected one too) calls
// onChanged with its index. The segments are buttons "vtSegmento<i>".
class VT_APP_EXPORT VtSegmenti : public QWidget {
    Q_OBJECT
public:
    VtSegmenti(const QStringList &etichette, const QList<QIcon> &icone, int selezionato,
               std::function<void(int)> onChanged, QWidget *parent = nullptr);

    int selezionato() const { return m_selezionato; }
    void setSelezionato(int indice);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void(int)> m_onChanged;
    QList<QAbstractButton *> m_segmenti;
    int m_selezionato;
};

// The untyped part of VtScelta: a dense dropdown in a stadium box.
class VT_APP_EXPORT VtSceltaBase : public QComboBox {
    Q_OBJECT
public:
    explicit VtSceltaBase(QWidget *parent = nullptr);

protected:
    void showPopup() override;
};

// A dropdown over values of T; onChanged receives the chosen value.
template <typename T>
class VtScelta : public VtSceltaBase {
public:
    VtScelta(T valore, std::vector<std::pair<T, QString>> voci, std::function<void(T)> onChanged,
             QWidget *parent = nullptr)
        : VtSceltaBase(parent), m_voci(std::move(voci)), m_onChanged(std::move(onChanged))
    {
        for (const auto &v : m_voci)
            addItem(v.second);
        setValore(valore);
        QObject::connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) {
            if (i >= 0 && i < int(m_voci.size()) && m_onChanged)
                m_onChanged(m_voci[size_t(i)].first);
        });
    }

    // Shows the entry of valore (nothing when it is not among the entries).
    void setValore(const T &valore)
    {
        int indice = -1;
        for (size_t i = 0; i < m_voci.size(); ++i)
            if (m_voci[i].first == valore)
                indice = int(i);
        setCurrentIndex(indice);
    }
    std::optional<T> valore() const
    {
        const int i = currentIndex();
        if (i < 0 || i >= int(m_voci.size()))
            return std::nullopt;
        return m_voci[size_t(i)].first;
    }

private:
    std::vector<std::pair<T, QString>> m_voci;
    std::function<void(T)> m_onChanged;
};

// The header row of a table. Cells share the width by their horizontal
// stretch factor (QSizePolicy), as in VtRiga; plain labels get the header
// type (10.5, bold, spaced, muted).
class VT_APP_EXPORT VtTestata : public QWidget {
    Q_OBJECT
public:
    explicit VtTestata(const QList<QWidget *> &celle, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A table row as a small card with a colour bar; tappable when onTap is
// given. Leaves 6 of space below itself.
class VT_APP_EXPORT VtRiga : public QAbstractButton {
    Q_OBJECT
public:
    VtRiga(const QList<QWidget *> &celle, QColor colore, VtAzione onTap = {}, QWidget *parent = nullptr);

    bool inerte() const { return !m_onTap; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VtAzione m_onTap;
    QColor m_colore;
};

// The centred empty state of a list.
class VT_APP_EXPORT VtVuoto : public QWidget {
    Q_OBJECT
public:
    VtVuoto(QIcon icona, const QString &titolo, const QString &messaggio = {}, QWidget *azione = nullptr,
            QWidget *parent = nullptr);
};

// An information strip tinted by colore, with an optional block at its end.
class VT_APP_EXPORT VtFascia : public QWidget {
    Q_OBJECT
public:
    VtFascia(QIcon icona, const QString &testo, QColor colore, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    void setTesto(const QString &testo);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colore;
    QLabel *m_testo = nullptr;
};

// A GlassCard with a title row (and an optional block at its right) above
// the content.
class VT_APP_EXPORT VtSezione : public GlassCard {
    Q_OBJECT
public:
    VtSezione(const QString &titolo, QWidget *trailing, QWidget *child, QWidget *parent = nullptr);
    QWidget *contenuto() const { return m_contenuto; }

private:
    QWidget *m_contenuto = nullptr;
};

// A menu row: icon in a pink disc, title over subtitle, and at the end the
// trailing block or a chevron; the whole row is tappable.
class VT_APP_EXPORT VtVoce : public QAbstractButton {
    Q_OBJECT
public:
    VtVoce(QIcon icona, const QString &titolo, const QString &sottotitolo, VtAzione onTap, QWidget *trailing = nullptr,
           QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VtAzione m_onTap;
};

// A kicker title over one GlassCard holding the rows, with 1-high dividers.
class VT_APP_EXPORT VtGruppo : public QWidget {
    Q_OBJECT
public:
    VtGruppo(const QString &titolo, const QList<QWidget *> &voci, QWidget *parent = nullptr);
};

// ---- helpers the screens share ------------------------------------------

// An input field with its label always above it (lilac, 13, w500).
class VT_APP_EXPORT VtCampo : public QWidget {
    Q_OBJECT
public:
    VtCampo(const QString &etichetta, QWidget *campo, QWidget *parent = nullptr);
    QWidget *campo() const { return m_campo; }

private:
    QWidget *m_campo;
};

// The button variants of the theme. Principale is the pink main button with
// its pink shadow; the others are plain push buttons with vtStile set.
enum class VtStileBottone { principale, pieno, contorno, testo, pericolo };
VT_APP_EXPORT QPushButton *vtBottone(const QString &testo, VtStileBottone stile = VtStileBottone::principale,
                                     QWidget *parent = nullptr);

// A transparent, frameless vertical scroll area around contenuto (the glass
// background shows through).
VT_APP_EXPORT QScrollArea *vtScorrevole(QWidget *contenuto, QWidget *parent = nullptr);
// The room a strip floating at the bottom of the window takes (0: none).
// Every vtScorrevole area of the window adds it below its content, now and
// when shown later, so its last rows scroll clear of the strip.
VT_APP_EXPORT void vtRiservaBasso(QWidget *finestra, int riserva);
// Long lists draw their rows a page at a time: altre runs whenever the end of
// scorri's content comes near (scrolled, or the content got shorter than
// the view) while restano says rows are left to draw.
VT_APP_EXPORT void vtAltreVersoLaFine(QScrollArea *scorri, QObject *contesto, std::function<bool()> restano,
                                      std::function<void()> altre);

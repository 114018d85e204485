/*
 * Builds the pieces a registry page is put together from: heading actions paired with a spinner, a
 * list column with its search field, the two-pane frame, the rows and the texts of an import. The
 * functions keep no state: they create widgets, connect the callbacks they are given and return
 * raw pointers for the screen to use. A screen makes its column first, because the frame takes the
 * finished list widget and heading. The helpers for messages and pushed pages look up the
 * messenger or navigator from the screen and cope with finding none.
 */
#include "screens/anagrafica/elenco_anagrafica.h"

#include "theme/vantoro_theme.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// Button and spinner go into azioni next to each other, so the spinner appears where the button
// was. The connection has contesto as its receiver, so avvia no longer runs once that widget is
// destroyed.
AzioneConAttesa anagraficaAzioneConAttesa(QList<QWidget *> &azioni, const QString &nome, const QString &icona,
                                          const QString &suggerimento, QWidget *contesto, std::function<void()> avvia)
{
    AzioneConAttesa a;
    a.bottone = vtBottoneIcona(nome, icona, suggerimento);
    QObject::connect(a.bottone, &QToolButton::clicked, contesto, std::move(avvia));
    azioni << a.bottone;
    a.attesa = new VtSpinner(20, Qt::white);
    a.attesa->setObjectName(nome + QStringLiteral("Attesa"));
    a.attesa->setVisible(false);
    azioni << a.attesa;
    return a;
}

void anagraficaMostraAttesa(const AzioneConAttesa &a, bool inCorso)
{
    a.bottone->setEnabled(!inCorso);
    a.bottone->setVisible(!inCorso);
    a.attesa->setVisible(inCorso);
}

ColonnaElenco anagraficaColonnaElenco(QWidget *schermata, const QString &prefisso, const QString &suggerimento,
                                      QWidget *sottoCerca, std::function<void(QString)> cercato)
{
    ColonnaElenco c;
    c.elenco = new QWidget;
    c.elenco->setObjectName(prefisso + QStringLiteral("Elenco"));
    auto *el = new QVBoxLayout(c.elenco);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(12);
    c.cerca = vtCampoCerca(prefisso + QStringLiteral("Cerca"), suggerimento, c.elenco);
    // The query is normalised here, so "  Rossi " reaches cercato as "rossi". textChanged also
    // fires when code sets the text, not just on typing.
    QObject::connect(c.cerca, &QLineEdit::textChanged, schermata,
                     [cercato = std::move(cercato)](const QString &t) { cercato(t.trimmed().toLower()); });
    el->addWidget(c.cerca);
    if (sottoCerca)
        el->addWidget(sottoCerca);
    auto *contenuto = new QWidget;
    contenuto->setObjectName(prefisso + QStringLiteral("Contenuto"));
    c.lista = new QVBoxLayout(contenuto);
    c.lista->setContentsMargins(0, 0, 0, 0);
    c.lista->setSpacing(8);
    // The stretch of 1 gives the scrolling list the height left over by the search field and the
    // optional widget.
    el->addWidget(vtScorrevole(contenuto), 1);
    return c;
}

AdaptiveTwoPane *anagraficaPannelli(QWidget *schermata, VtTestataPagina *testata, QWidget *elenco, QWidget *segnaposto,
                                    bool scelta, std::function<void()> cambiato)
{
    auto *pannelli = new AdaptiveTwoPane(elenco, nullptr, segnaposto, scelta ? AdaptiveTwoPane::kMai : 840);
    QObject::connect(pannelli, &AdaptiveTwoPane::layoutCambiato, schermata, std::move(cambiato));
    // The list scrolls on its own, under a heading that stays.
    vtCorniceSchermata(schermata, testata, pannelli, false);
    return pannelli;
}

QWidget *anagraficaRiga(QWidget *contenuto, QMargins margini, bool scelto, std::function<void()> tocco)
{
    return new VtSchedaTocco(contenuto, margini,
                             scelto ? std::optional<QColor>(VtColors::alpha(VtColors::primary(), 0.20)) : std::nullopt,
                             std::move(tocco));
}

QLabel *anagraficaFreccia()
{
    auto *freccia = new QLabel;
    freccia->setPixmap(vtIcon(QStringLiteral("chevron_right"), VtColors::textMut()).pixmap(22, 22));
    return freccia;
}

QString anagraficaEsitoImport(int n, const QString &nessuno, const QString &importati)
{
    // Zero and negative counts both give nessuno; with n = 3 and "clienti importati" the text is
    // "3 clienti importati da Fatture in Cloud ✓".
    return n < 1 ? nessuno
                 : QString::number(n) + QLatin1Char(' ') + importati + QStringLiteral(" da Fatture in Cloud ✓");
}

QString anagraficaErroreImport(const QString &testo)
{
    // The case is recognised by its wording: an error text that no longer holds "non collegato"
    // falls through to the generic message.
    return testo.contains(QLatin1String("non collegato"))
               ? QStringLiteral("Prima collega Fatture in Cloud (pulsante + → Registra incasso).")
               : QStringLiteral("Import non riuscito: ") + testo;
}

QCoro::Task<bool> anagraficaApriForm(QWidget *schermata, QWidget *form)
{
    // A sheet closed without a result yields an invalid QVariant, which toBool() turns into false:
    // not saved.
    const QVariant esito = co_await vtApriSheet(schermata, new VtScorrevoleSheet(form), true);
    co_return esito.toBool();
}

void anagraficaAvviso(QWidget *schermata, const QString &testo)
{
    if (auto *m = VtMessenger::of(schermata))
        m->showSnackBar(testo);
}

bool anagraficaPaginaSpinta(QWidget *schermata)
{
    const auto *nav = VtNavigator::of(schermata);
    QWidget *pagina = nav ? nav->paginaDi(schermata) : nullptr;
    // The page at index 0 is the navigator's root and does not count as pushed. Without a
    // navigator pagina is null, so the first test fails and nav is not dereferenced.
    return pagina == schermata && nav->widget(0) != schermata;
}

void anagraficaDipingiPagina(QWidget *schermata, bool pagina)
{
    // Inside the shell the shell's background shows through; a pushed page
    // brings its own.
    if (!pagina)
        return;
    // A QPainter may be opened on a widget only while it handles its paint event, so call this
    // from paintEvent.
    QPainter p(schermata);
    GlassBackground::dipingi(p, schermata->rect());
}

#pragma once
// What the customer and price-list pages share: the heading's actions with
// their waiting spinner, the list column with its search field, the two
// panes, the rows, the form sheet, the picker push and the background of a
// pushed page.
#include "app_export.h"
#include "widgets/vt_navigator.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMargins>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class AdaptiveTwoPane;
class QLabel;
class QLineEdit;
class QPaintEvent;
class QToolButton;
class QVBoxLayout;
class QWidget;
class VtSpinner;
class VtTestataPagina;

// A heading action and the spinner that stands in for it while it runs.
struct AzioneConAttesa {
    QToolButton *bottone = nullptr;
    VtSpinner *attesa = nullptr;
};

// Adds the button (nome) and its hidden spinner (nome + "Attesa") to azioni;
// a click runs avvia.
VT_APP_EXPORT AzioneConAttesa anagraficaAzioneConAttesa(QList<QWidget *> &azioni, const QString &nome,
                                                        const QString &icona, const QString &suggerimento,
                                                        QWidget *contesto, std::function<void()> avvia);
// Shows the spinner in place of the button while inCorso.
VT_APP_EXPORT void anagraficaMostraAttesa(const AzioneConAttesa &a, bool inCorso);

// The list column: search field, an optional widget under it, then the
// scrolling list. Names: prefisso + "Elenco", "Cerca", "Contenuto".
struct ColonnaElenco {
    QWidget *elenco = nullptr;
    QLineEdit *cerca = nullptr;
    QVBoxLayout *lista = nullptr;
};
// cercato gets the query lower-cased and trimmed at every change.
VT_APP_EXPORT ColonnaElenco anagraficaColonnaElenco(QWidget *schermata, const QString &prefisso,
                                                    const QString &suggerimento, QWidget *sottoCerca,
                                                    std::function<void(QString)> cercato);

// The list and its detail side by side from 840 of width (never for a
// picker), under a heading that stays; cambiato runs when the layout does.
VT_APP_EXPORT AdaptiveTwoPane *anagraficaPannelli(QWidget *schermata, VtTestataPagina *testata, QWidget *elenco,
                                                  QWidget *segnaposto, bool scelta, std::function<void()> cambiato);

// A tappable row, tinted when it is the one shown beside the list.
VT_APP_EXPORT QWidget *anagraficaRiga(QWidget *contenuto, QMargins margini, bool scelto, std::function<void()> tocco);
// The arrow a picker's rows end with.
VT_APP_EXPORT QLabel *anagraficaFreccia();

// The snack bar message of an import from Fatture in Cloud: n imported, or
// the error's text.
VT_APP_EXPORT QString anagraficaEsitoImport(int n, const QString &nessuno, const QString &importati);
VT_APP_EXPORT QString anagraficaErroreImport(const QString &testo);

// Opens the form in a sheet and waits: whether it saved.
VT_APP_EXPORT QCoro::Task<bool> anagraficaApriForm(QWidget *schermata, QWidget *form);

VT_APP_EXPORT void anagraficaAvviso(QWidget *schermata, const QString &testo);

// Whether the screen was pushed as a page (it then paints its own
// background), and that background.
VT_APP_EXPORT bool anagraficaPaginaSpinta(QWidget *schermata);
VT_APP_EXPORT void anagraficaDipingiPagina(QWidget *schermata, bool pagina);

// Pushes a picker (Schermata(true)) on the navigator of contesto and waits:
// the chosen T, or none when the user went back.
template <typename T, typename Schermata>
QCoro::Task<std::optional<T>> anagraficaScegli(QWidget *contesto)
{
    VtNavigator *nav = VtNavigator::of(contesto);
    if (!nav)
        co_return std::nullopt;
    const QVariant v = co_await nav->push(new Schermata(true));
    if (v.metaType() != QMetaType::fromType<T>())
        co_return std::nullopt;
    co_return v.value<T>();
}

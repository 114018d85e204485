#pragma once
// Long tasks that wait on the backend run under a modal progress dialog:
//
//     const ImportOutcome<Esito> o = co_await ImportProgress::run(
//         this, QStringLiteral("Leggo lo scontrino"),
//         {QStringLiteral("Apro la foto…"), QStringLiteral("Leggo l'importo con l'AI…")},
//         leggiScontrino(doc));                   // the task, started here
//     if (!self) co_return;
//     if (o.ok()) ... *o.value ... else ... o.errorText() ...
//
// The progress is not measured: a timed animation (on the injectable clock)
// rises to 92% in 8.28 s along an ease-out curve and rests there; when the
// task ends it runs to 100% in 350 ms, the spinner turns green and the
// dialog closes 180 ms later (or at once, Chiusura::alRisultato, where the
// task ends with what the page shows next). run() never throws: the task's error comes
// back in the outcome; a dialog that goes away without an outcome gives the
// error "annullato" (the task still runs to its end, its result dropped).
#include "app_export.h"
#include "widgets/vt_animazione.h"
#include "widgets/vt_modal.h"

#include "error.h"

#include <QPointer>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class QLabel;
class VtBarraProgresso;
class VtSpinner;

// The error of a progress dialog that closed without an outcome.
class VT_APP_EXPORT ImportAnnullato : public std::exception {
public:
    const char *what() const noexcept override { return "annullato"; }
};

template <typename T>
struct ImportOutcome {
    using Valore = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    std::optional<Valore> value; // the task's result when it completed
    std::exception_ptr error;    // what it raised, or ImportAnnullato

    bool ok() const { return value.has_value(); }
    bool annullato() const { return errorText() == QLatin1String("annullato"); }
    // The error's text as callers search it for codes; empty when ok.
    QString errorText() const { return error ? ::errorText(error) : QString(); }
};

// The dialog: title, percentage, bar and step label. Shown by run().
class VT_APP_EXPORT ProgressDialog : public VtModal {
    Q_OBJECT
public:
    static constexpr double kRiposo = 0.92;
    static constexpr qint64 kDurataPiena = 9000; // the full range 0..1
    static constexpr qint64 kCompletamento = 350;
    static constexpr qint64 kPausa = 180;

    ProgressDialog(QWidget *contesto, const QString &title, const QStringList &steps);
    ~ProgressDialog() override;

    double progresso() const { return _c.valore(); }
    // "92%": the progress × 100 rounded to a whole number.
    QString percentuale() const;
    QString passo() const;
    // Whether the bar has reached 100% (the spinner is green).
    bool completo() const;

    // The task ended: run to 100%, pause, then close with true.
    void completa();
    // The progress measured instead of timed: the rise stops and the bar,
    // the percentage and the step label show valore (0..1) and testo.
    void misura(double valore, const QString &testo);

    static QString stepLabel(const QStringList &steps, double v);

private:
    void ridisegna();

    QStringList m_steps;
    VtAnimazione _c;
    QLabel *m_percentuale;
    QLabel *m_passo;
    VtBarraProgresso *m_barra;
    VtSpinner *m_spinner;
    quint64 m_pausa = 0;
    bool m_completando = false;
    std::optional<QString> m_testoMisurato;
};

namespace vt_detail {

template <typename T>
QCoro::Task<void> eseguiImport(QCoro::Task<T> task, std::shared_ptr<std::optional<ImportOutcome<T>>> esito,
                               QPointer<ProgressDialog> dialog, bool subito)
{
    ImportOutcome<T> o;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            o.value.emplace();
        } else {
            T v = co_await std::move(task);
            o.value.emplace(std::move(v));
        }
    } catch (...) {
        o.error = std::current_exception();
    }
    // A dialog no longer shown drops the outcome.
    if (!dialog || !dialog->aperto())
        co_return;
    esito->emplace(std::move(o));
    if (subito)
        dialog->done(true);
    else
        dialog->completa();
}

} // namespace vt_detail

class VT_APP_EXPORT ImportProgress {
public:
    // When the dialog closes after its task: once the bar has run to 100%,
    // or at once, the task's result being ready to show.
    enum class Chiusura { completa, alRisultato };

    template <typename T>
    static QCoro::Task<ImportOutcome<T>> run(QWidget *context, QString title, QStringList steps, QCoro::Task<T> task,
                                             Chiusura quando = Chiusura::completa)
    {
        auto esito = std::make_shared<std::optional<ImportOutcome<T>>>();
        auto *dialog = new ProgressDialog(context, title, steps);
        QCoro::Task<QVariant> chiusura = dialog->run();
        vt_detail::eseguiImport(std::move(task), esito, QPointer<ProgressDialog>(dialog),
                                quando == Chiusura::alRisultato);
        const QVariant chiuso = co_await std::move(chiusura);
        if (chiuso.toBool() && *esito)
            co_return std::move(**esito);
        ImportOutcome<T> annullato;
        annullato.error = std::make_exception_ptr(ImportAnnullato());
        co_return annullato;
    }
};

#pragma once
// The outline the numbering and billing-profile pages share: a titled frame
// whose one body is, in turn, the wait for the first read, the read's error
// with "Riprova", or the page's own column.
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QVBoxLayout;
class QWidget;

namespace profilo_ui {

// The texts of the error view and the name of the wait view.
struct TestiCarica {
    QString titoloErrore;
    QString testoErrore;
    QString nomeAttesa;
};

class ContornoPagina {
public:
    // Frames pagina under its title (header named nomeTestata) and starts its
    // first read (the page's own leggi, logged under tag) from the event
    // loop, once the page is built; "Riprova" reads again the same way.
    template <typename Pagina>
    void monta(Pagina *pagina, const QString &titolo, const QString &nomeTestata, const QString &tag,
               QCoro::Task<void> (Pagina::*leggi)())
    {
        QPointer<Pagina> self(pagina);
        monta(pagina, titolo, nomeTestata, [self, tag, leggi] {
            if (self)
                spawn((self.data()->*leggi)(), lcProfilo(), tag);
        });
    }

    // The body for the state of the read: its error, else the wait until it
    // has arrived, else colonna().
    QWidget *corpo(const std::optional<QString> &errore, bool caricato, const TestiCarica &testi,
                   const std::function<QWidget *()> &colonna) const;
    // Puts corpo in place of the body shown.
    void mostra(QWidget *corpo);

private:
    void monta(QWidget *pagina, const QString &titolo, const QString &nomeTestata, std::function<void()> carica);

    std::function<void()> m_carica;
    QVBoxLayout *m_contenitore = nullptr;
    QWidget *m_corpo = nullptr;
};

} // namespace profilo_ui

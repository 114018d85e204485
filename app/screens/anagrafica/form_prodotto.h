#pragma once
// The product form of the price list: shown in a bottom sheet (it closes
// the sheet with true after a save) or, with onSalvato, in the right pane of
// the price list (it stays and runs onSalvato after a save).
#include "app_export.h"
#include "models/prodotto_listino.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class VtBusyButton;

class VT_APP_EXPORT FormProdotto : public QWidget {
    Q_OBJECT
public:
    // The four texts of the form.
    struct Campi {
        QString descrizione;
        QString prezzo;
        QString aliquota;
        QString unita;
    };
    // What the texts give: the product to save, or the message of the first
    // field that cannot be used (and that field's objectName).
    struct Lettura {
        std::optional<ProdottoListino> prodotto;
        QString errore;
        QString campo;
    };

    FormProdotto(std::optional<ProdottoListino> prodotto, std::function<void()> onSalvato = {},
                 QWidget *parent = nullptr);

    Campi campi() const;

private:
    VT_TESTABLE(CentriInDisparteTest);
    VT_TESTABLE(RegoleTest);
    // The texts a product opens with: price and rate written back exactly
    // (4.5 stays "4,5"), "22" as the rate of a new product.
    static Campi _campiDa(const std::optional<ProdottoListino> &prodotto);
    // Reads the texts: a blank description, or a price or rate that cannot
    // be read as an Italian number, is refused with its message; id and code
    // come from the product being edited.
    static Lettura _leggi(const Campi &campi, const std::optional<ProdottoListino> &originale);
    QCoro::Task<void> _salva();

    std::optional<ProdottoListino> m_prodotto;
    std::function<void()> m_onSalvato;
    QPlainTextEdit *m_descrizione;
    QLineEdit *m_prezzo;
    QLineEdit *m_aliquota;
    QLineEdit *m_unita;
    VtBusyButton *m_salva;
    bool m_salvataggio = false;
};

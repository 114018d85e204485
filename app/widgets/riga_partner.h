#pragma once
// One partner offer as a single button lit under the pointer: its name
// (and kind, as a pill, when given), a description, a highlighted note and
// an open-outside icon. The cards that offer partners all show them so.
#include "app_export.h"
#include "widgets/vt_toccabile.h"

#include <QString>

#include <functional>
#include <optional>

struct VoceRigaPartner {
    QString nome;
    QString tipo;        // none when empty
    QString descrizione; // none when empty
    std::optional<QString> nota;
};

// riga: a row among others inside a card; riquadro: a framed box of its own
// (a sheet), with a little more room and a stronger light.
enum class FormaRigaPartner { riga, riquadro };

class VT_APP_EXPORT RigaPartner : public VtToccabile {
public:
    // nomeOggetto names the button; its labels are named nomeOggetto +
    // "Nome", "Tipo", "Descrizione" and "Nota".
    RigaPartner(const VoceRigaPartner &voce, const QString &nomeOggetto, FormaRigaPartner forma,
                std::function<void()> onTap, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    FormaRigaPartner m_forma;
};

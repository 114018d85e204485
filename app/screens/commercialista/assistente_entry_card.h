#pragma once
// The dashboard's way into the AI tax assistant: a violet glass card ("Chiedi
// al fisco") that opens AssistenteScreen with the context map of the
// dashboard's figures, which the assistant sends unchanged with every
// question.
#include "app_export.h"
#include "widgets/glass.h"

#include <QVariantMap>

class VT_APP_EXPORT AssistenteEntryCard : public GlassCard {
    Q_OBJECT
public:
    explicit AssistenteEntryCard(QVariantMap contesto, QWidget *parent = nullptr);

    const QVariantMap &contesto() const { return m_contesto; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Pushes AssistenteScreen as a plain page (it has its own heading).
    void _apri();

    QVariantMap m_contesto;
};

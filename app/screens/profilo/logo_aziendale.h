#pragma once
// The card where the user uploads, replaces and removes the company logo,
// with a preview of the document header and a guide to preparing the file;
// and the page "Logo sui documenti" that holds it with the guide open. The
// card stores the logo at once (it is not part of any form's save).
#include "app_export.h"
#include "services/profilo/logo_service.h"
#include "widgets/glass.h"

#include <QCoro/QCoroTask>

#include <optional>

class QVBoxLayout;

class VT_APP_EXPORT LogoAziendaleCard : public GlassCard {
    Q_OBJECT
public:
    // The largest file the card accepts (5 MiB; exactly that is accepted).
    // What a logo needs; larger files are photos or hostile.
    static constexpr qint64 kMaxBytesFile = 5 * 1024 * 1024;

    explicit LogoAziendaleCard(bool guidaAperta, QWidget *parent = nullptr);

    const std::optional<LogoAziendale> &logo() const { return m_logo; }
    bool caricando() const { return m_caricando; }
    bool occupato() const { return m_occupato; }
    bool guida() const { return m_guida; }

    QCoro::Task<void> _scegli();
    QCoro::Task<void> _rimuovi();

signals:
    // The card has redrawn itself after a change of its state.
    void cambiato();

private:
    QCoro::Task<void> _carica();
    void ricostruisci();
    QWidget *_anteprima();
    QWidget *_guidaPassi();

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_corpo = nullptr;
    const bool m_guidaAperta;
    std::optional<LogoAziendale> m_logo;
    bool m_caricando = true;
    bool m_occupato = false;
    bool m_guida;
};

class VT_APP_EXPORT LogoAziendalePagina : public QWidget {
    Q_OBJECT
public:
    explicit LogoAziendalePagina(QWidget *parent = nullptr);
    LogoAziendaleCard *card() const { return m_card; }

private:
    LogoAziendaleCard *m_card;
};

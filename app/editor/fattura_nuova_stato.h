#pragma once
// The invoice editor's one state object: every value the form holds, the
// per-kind tables, and the rules that need no window (due dates, the
// instalment plan, the field checks, the payload, the validation answer,
// the stamp-duty refund line). The screen (screens/fattura_nuova_screen.h)
// mirrors its widgets into it and draws from it.
#include "app_export.h"

#include "models/cliente_anagrafica.h"
#include "models/cliente_fattura.h"
#include "models/conto_pagamento.h"
#include "models/profilo_fiscale.h"
#include "models/riga_fattura.h"
#include "platform/testable.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/profilo/company_service.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

// What the screen is opened with; fixed for its life, but for the source
// document, which only the first issue converts.
struct ParametriFatturaNuova {
    QString tipo = QStringLiteral("fattura");
    std::optional<ClienteFattura> cliente;
    std::optional<QList<RigaFattura>> righe;
    std::optional<QString> note;
    std::optional<QString> documentoOrigineId;
    bool origineNonTrasmessa = false;
    std::optional<QString> modificaId;
    std::optional<QString> numero;
    std::optional<QDateTime> data;
    std::optional<QVariantMap> pagamento;
};

struct VT_APP_EXPORT FatturaNuovaStato {
    explicit FatturaNuovaStato(ParametriFatturaNuova parametri = {}, QDateTime ora = {});

    ParametriFatturaNuova parametri;

    // ---- the form -----------------------------------------------------
    QString numero = QStringLiteral("1");
    QDateTime data;
    std::optional<QString> attivitaId;
    QString denominazione;
    QString piva;
    QString codiceFiscale;
    QString indirizzo;
    QString cap;
    QString comune;
    QString provincia;
    QString codiceDestinatario = QStringLiteral("0000000");
    QString pec;
    QString nazione = QStringLiteral("IT");
    QList<ClienteAnagrafica> clienti;
    QList<ClienteAnagrafica> suggeritiSalvati;
    QList<CompanyResult> suggeritiRegistro;
    bool cercaRegistro = false;
    QString pivaCercata;
    QString fatturaCollegataNumero;
    QDateTime fatturaCollegataData;
    QString iban;
    QString beneficiario;
    QString note;
    QString modalita = QStringLiteral("MP05");
    bool giaPagata = false;
    QString termine = QStringLiteral("immediata");
    QString nRate = QStringLiteral("3");
    QString ogniGiorni = QStringLiteral("30");
    bool rateFineMese = true;
    QList<RigaFattura> righe;
    bool busy = false;
    bool produzione = false;
    bool trasmettiSdi = true;
    bool bolloAlCliente = false;
    std::optional<ProfiloFiscale> profilo;
    QList<ContoPagamento> conti;
    int numeroProposto = 0;
    // The number the form opened with (set by the prefill): until a first
    // proposal arrives, a field showing another holds the user's own number.
    QString numeroAllApertura;

    // An edited document's stored plan, kept until its terms or total change.
    std::optional<QList<QVariantMap>> pianoSalvato;
    double totalePianoSalvato = 0;
    // Drops the stored plan: the user changed the terms, the plan fields or the date.
    void pianoCambiato() { pianoSalvato.reset(); }

    // ---- tables -----------------------------------------------------------
    static const std::vector<std::pair<QString, QString>> &metodi();
    static const std::vector<std::pair<QString, QString>> &termini();
    static const std::vector<std::pair<QString, QString>> &nature();

    // What SdI cannot take in a line's texts: characters outside what the
    // file carries even in their plain forms, or a description longer than
    // the file holds; the message names line numero. None when fine.
    static std::optional<QString> testoRigaNonAmmesso(int numero, const QString &descrizione,
                                                      const std::optional<QString> &codice);

    // The page's title (the edit-mode title when editing), for the shell.
    QString titoloPagina() const { return _titoloPagina(); }

    // A document's payment block as an invoice made from it takes it: the
    // method, account and terms, its one due date read back into the terms
    // it came from (dataDocumento: the document's date), so the invoice's
    // due date runs from the invoice's own date.
    static QVariantMap pagamentoPerConversione(const QVariantMap &pagamento, const QDateTime &dataDocumento);

private:
    // The rules below are the editor screen's own: the screen and the
    // editor's tests use them.
    friend class FatturaNuovaScreen;
    friend struct EmissioneFatturaNuova;
    VT_TESTABLE(TestRegoleEditor);
    VT_TESTABLE(TestEmissione);
    VT_TESTABLE(SandboxFattureTest);

    bool _fiscale() const;
    bool _inModifica() const;
    bool _stornato() const { return modalita == QLatin1String("stornato"); }
    // Whether "Già pagata / incassata" means anything here: not on a quote
    // (nothing is owed yet), a credit note (nothing is to be paid) or a
    // reversed invoice.
    bool _offrePagata() const
    {
        return !_stornato() && parametri.tipo != QLatin1String("nota_credito") &&
               parametri.tipo != QLatin1String("preventivo");
    }
    const QString &_tipo() const { return parametri.tipo; }
    QString _tipoDocumentoSdi() const;
    QString _titoloDoc() const;
    QString _titoloPagina() const; // the edit-mode title when editing
    QString _serie() const;
    QString _parolaConferma() const;
    QString _parolaSalvato() const;
    QString _titoloPdf() const;
    bool _notaCredito() const { return parametri.tipo == QLatin1String("nota_credito"); }
    // A fiscal document sent to SdI (credit notes always are).
    bool _trasmette() const { return _fiscale() && (trasmettiSdi || _notaCredito()); }

    // Which actions the form offers, on the page or on the rail: the retry
    // of a pending registration replaces every other.
    enum class Azioni { riprova, emetti, salvaInvia, salva };
    Azioni _azioni(bool registrazioneSospesa) const;
    // "Salva le modifiche" in edit mode, else "Salva e genera PDF".
    QString _etichettaSalva() const;

    // ---- prefill, customers, number -----------------------------------------
    void _applicaPrefill();
    void _prefillDaAnagrafica(const ClienteAnagrafica &c);
    // The saved customers matching a typed text (at most 6).
    QList<ClienteAnagrafica> _corrispondenze(const QString &testo) const;
    // Applies a proposal from the counter; false when the user's own number
    // stays (the field differs from the last proposal, or from the opening
    // number while none has come yet).
    bool _applicaNumeroProposto(int proposto);
    // Applies the reserved number; true when it differs from the typed one.
    bool _applicaNumeroRiservato(int riservato, int digitato);
    // The stored payment defaults (not in edit mode).
    // The saved payment settings; a prefill that brings the document's own
    // terms (a converted quote) keeps its method and terms.
    void _applicaDatiPagamento(const QVariantMap &dati);
    // Takes a number typed in the form (the field's binding already stored
    // it, or not): an invoice's "Saldo fattura n." note naming the number
    // shown before follows it. True when the note changed.
    bool _cambiaNumero(const QString &nuovo);
    // The form reset after an issue.
    void _nuovoDocumento(const QDateTime &ora);
    QStringList _oggettoSociale() const;

    // ---- lines and stamp duty -----------------------------------------------
    QString _regimeCedente() const;
    bool _bolloDovuto() const;
    double _baseBollo() const;
    void _sincronizzaRigaBollo();
    void _rimuoviRiga(int indice);
    void _aggiungiRiga(const RigaFattura &riga);
    void _scegliBollo(bool alCliente);
    double _totale() const; // imponibile + imposta rounded to cents

    // The plan rule alone: total, count, interval (after clamping).
    // ---- payment --------------------------------------------------------------
    static QList<QVariantMap> _pianoRate(double totale, int n, int giorni, const QDateTime &data, bool fineMese);
    QString _riepilogoRate() const;
    // The single due date the section shows (the stored plan's when it applies).
    QDateTime _scadenzaMostrata() const;
    // The account the selector shows; -1 without accounts.
    int _indiceConto() const;
    void _scegliConto(const QString &id);

    // ---- checks, payload, answers ---------------------------------------------
    std::optional<QString> _bloccoEmittente() const;
    std::optional<QString> _validaCampi() const;
    // The SdI refusals of the customer block: the code for a customer abroad
    // given to an Italian one, the issuer's own VAT number.
    std::optional<QString> _controlloDestinatario() const;
    // The first text of the form the file cannot carry, named by its place.
    std::optional<QString> _testoNonAmmesso() const;
    qint64 _progressivo() const;
    std::optional<QVariantMap> _cedente() const;
    ClienteFattura _cliente() const;
    QVariantMap _payload() const;
    static QString _leggiEsito(const QVariantMap &risposta);

    int _indiceRigaBollo() const;
    static QDateTime _piuGiorni(const QDateTime &data, int giorni);
    static QDateTime _fineMese(const QDateTime &data);
    QDateTime _scadenzaDaTermine(const QString &termine, const QDateTime &data) const;
    QList<QVariantMap> _rate() const;
};

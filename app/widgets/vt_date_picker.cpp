#include "widgets/vt_date_picker.h"
#include "utils/data_italiana.h"

#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QLocale &italiano()
{
    static const QLocale it(QLocale::Italian, QLocale::Italy);
    return it;
}
} // namespace

VtDatePicker::VtDatePicker(QWidget *contesto, QDate iniziale, QDate primo, QDate ultimo, const QString &aiuto,
                           const QString &etichettaCampo)
    : VtDialog(contesto)
{
    setObjectName(QStringLiteral("vtDatePicker"));
    if (ultimo < primo)
        std::swap(primo, ultimo);
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(
        new VtOcchiello(aiuto.isEmpty() ? QStringLiteral("Seleziona data") : aiuto, VtColors::textMut(), corpo));
    m_intestazione = vtEtichetta(QString(), vtFont(24, 700), Qt::white, corpo);
    m_intestazione->setObjectName(QStringLiteral("vtDatePickerIntestazione"));
    l->addWidget(m_intestazione);

    m_calendario = new QCalendarWidget(corpo);
    m_calendario->setObjectName(QStringLiteral("vtDatePickerCalendario"));
    m_calendario->setLocale(italiano());
    m_calendario->setFirstDayOfWeek(Qt::Monday);
    m_calendario->setGridVisible(false);
    m_calendario->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendario->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendario->setDateRange(primo, ultimo);
    QTextCharFormat festivo;
    festivo.setForeground(VtColors::primary());
    m_calendario->setWeekdayTextFormat(Qt::Saturday, festivo);
    m_calendario->setWeekdayTextFormat(Qt::Sunday, festivo);
    QTextCharFormat testata;
    testata.setForeground(VtColors::textMut());
    m_calendario->setHeaderTextFormat(testata);
    if (auto *prec = m_calendario->findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth")))
        prec->setIcon(vtIcon(QStringLiteral("chevron_left")));
    if (auto *succ = m_calendario->findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth")))
        succ->setIcon(vtIcon(QStringLiteral("chevron_right")));
    m_calendario->setMinimumHeight(250);
    // Digits typed on the calendar go to the field below: the calendar's own
    // pop-up editor read them in a format of its own ("15/05/1305").
    m_calendario->setDateEditEnabled(false);
    for (QWidget *figlio : m_calendario->findChildren<QWidget *>())
        figlio->installEventFilter(this);
    l->addWidget(m_calendario);

    // A plain field with the date's mask: digits typed anywhere after a click
    // overwrite the date from where the cursor is (the whole date is
    // selected when the field takes focus), whatever section they fall in.
    m_campo = new QLineEdit(corpo);
    m_campo->setObjectName(QStringLiteral("vtDatePickerCampo"));
    m_campo->setInputMask(QStringLiteral("99/99/9999"));
    m_campo->installEventFilter(this);
    l->addWidget(
        new VtCampo(etichettaCampo.isEmpty() ? QStringLiteral("Inserisci data") : etichettaCampo, m_campo, corpo));
    m_errore = vtEtichetta(QString(), vtFont(12), VtColors::error(), corpo);
    m_errore->setObjectName(QStringLiteral("vtDatePickerErrore"));
    m_errore->setWordWrap(true);
    m_errore->hide();
    l->addWidget(m_errore);
    connect(m_campo, &QLineEdit::returnPressed, this, [this] { conferma(); });

    connect(m_calendario, &QCalendarWidget::selectionChanged, this, [this] {
        mostraNelCampo(m_calendario->selectedDate());
        aggiornaIntestazione();
    });
    connect(m_campo, &QLineEdit::textEdited, this, [this](const QString &testo) {
        // Only a whole date within the limits moves the calendar.
        m_errore->hide();
        const QDate d = DataItaliana::daTesto(testo);
        if (d.isValid() && d >= m_calendario->minimumDate() && d <= m_calendario->maximumDate() &&
            m_calendario->selectedDate() != d) {
            m_calendario->setSelectedDate(d);
            m_calendario->setCurrentPage(d.year(), d.month());
        }
    });
    connect(m_calendario, &QCalendarWidget::activated, this, [this](QDate d) { done(d); });

    setContenuto(corpo);
    setLarghezzaMax(400);
    aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo, QStringLiteral("vtDatePickerAnnulla"));
    aggiungiAzione(
        QStringLiteral("OK"), [this] { conferma(); }, VtStileBottone::testo, QStringLiteral("vtDatePickerOk"));

    setData(iniziale.isValid() ? iniziale : QDate::currentDate());
    // The field has the keyboard from the start: a date can be typed at once.
    QTimer::singleShot(0, m_campo, [campo = m_campo] { campo->setFocus(Qt::OtherFocusReason); });
}

void VtDatePicker::conferma()
{
    // What the field shows is the answer: a date typed there is never
    // swapped for the calendar's without a word.
    const QDate digitata = DataItaliana::daTesto(m_campo->text());
    if (!m_campo->hasAcceptableInput() || !digitata.isValid()) {
        mostraErrore(QStringLiteral("Data non valida: scrivila come gg/mm/aaaa, per esempio 16/05/2025."));
        return;
    }
    const QDate primo = m_calendario->minimumDate();
    const QDate ultimo = m_calendario->maximumDate();
    if (digitata < primo || digitata > ultimo) {
        mostraErrore(QStringLiteral("Scegli una data fra il %1 e il %2.")
                         .arg(DataItaliana::testo(primo), DataItaliana::testo(ultimo)));
        return;
    }
    done(digitata);
}

void VtDatePicker::mostraErrore(const QString &testo)
{
    m_errore->setText(testo);
    m_errore->show();
    m_campo->setFocus(Qt::OtherFocusReason);
}

QDate VtDatePicker::data() const
{
    return m_calendario->selectedDate();
}

void VtDatePicker::setData(QDate data)
{
    // QCalendarWidget brings a date outside its range to the nearest limit.
    m_calendario->setSelectedDate(std::clamp(data, m_calendario->minimumDate(), m_calendario->maximumDate()));
    m_calendario->setCurrentPage(m_calendario->selectedDate().year(), m_calendario->selectedDate().month());
    mostraNelCampo(m_calendario->selectedDate());
    aggiornaIntestazione();
}

void VtDatePicker::mostraNelCampo(QDate data)
{
    const QString testo = DataItaliana::testo(data);
    if (m_campo->text() != testo)
        m_campo->setText(testo);
}

bool VtDatePicker::eventFilter(QObject *oggetto, QEvent *evento)
{
    // Focus taken with a click selects the whole date after the click has
    // placed the cursor: typing then writes the date from its start.
    if (oggetto == m_campo && evento->type() == QEvent::FocusIn && !m_digitazioneDalCalendario)
        QTimer::singleShot(0, m_campo, [campo = m_campo] { campo->selectAll(); });
    if (oggetto != m_campo && evento->type() == QEvent::KeyPress) {
        auto *tasto = static_cast<QKeyEvent *>(evento);
        const QString testo = tasto->text();
        if (testo.size() == 1 && (testo.at(0).isDigit() || testo.at(0) == QLatin1Char('/'))) {
            if (!m_campo->hasFocus()) {
                // The date starts with this key: no later selection may
                // swallow what follows it.
                m_digitazioneDalCalendario = true;
                m_campo->setFocus(Qt::OtherFocusReason);
                m_digitazioneDalCalendario = false;
                m_campo->selectAll();
            }
            QKeyEvent copia(QEvent::KeyPress, tasto->key(), tasto->modifiers(), testo);
            QCoreApplication::sendEvent(m_campo, &copia);
            return true;
        }
    }
    return VtDialog::eventFilter(oggetto, evento);
}

void VtDatePicker::aggiornaIntestazione()
{
    // "mer 15 gen" as the Italian date picker heads its choice.
    m_intestazione->setText(italiano().toString(data(), QStringLiteral("ddd d MMM")));
}

QCoro::Task<std::optional<QDate>> vtScegliData(QWidget *contesto, QDate iniziale, QDate primo, QDate ultimo,
                                               QString aiuto, QString etichettaCampo)
{
    auto *picker = new VtDatePicker(contesto, iniziale, primo, ultimo, aiuto, etichettaCampo);
    const QVariant v = co_await picker->run();
    if (!v.isValid())
        co_return std::nullopt;
    co_return v.toDate();
}

#include "widgets/vt_date_picker.h"
#include "utils/data_italiana.h"

#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"

#include <QCalendarWidget>
#include <QEvent>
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

    connect(m_calendario, &QCalendarWidget::selectionChanged, this, [this] {
        mostraNelCampo(m_calendario->selectedDate());
        aggiornaIntestazione();
    });
    connect(m_campo, &QLineEdit::textEdited, this, [this](const QString &testo) {
        // Only a whole date within the limits moves the calendar.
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
        QStringLiteral("OK"), [this] { done(data()); }, VtStileBottone::testo, QStringLiteral("vtDatePickerOk"));

    setData(iniziale.isValid() ? iniziale : QDate::currentDate());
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
    if (oggetto == m_campo && evento->type() == QEvent::FocusIn)
        QTimer::singleShot(0, m_campo, [campo = m_campo] { campo->selectAll(); });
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

/*
 * Builds the dark look and applies it to the whole application. The colours of VtColors flow into
 * a palette and into one long style sheet, dark() bundles the two with the default font, and
 * installa() puts them in force after loading the font files. A proxy over the Fusion style adds
 * the tooltip mask and keeps the wheel from changing closed drop-downs. installa() needs a
 * QApplication that already exists.
 */
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

// The kit's resources live in this shared library; registering them again
// by hand is harmless and keeps them available whatever the link order.
static void registraRisorse()
{
    // The macro declares the resource's initialiser in the scope where it is used, so this
    // function has to stay outside every namespace; moved into the anonymous one below, it would
    // not link.
    Q_INIT_RESOURCE(kit);
}

QColor VtColors::alpha(QColor c, qreal fraction)
{
    // The old alpha is replaced, not multiplied, and a fraction out of range is brought to the
    // nearest end: 1.5 gives an opaque colour, -0.2 a fully transparent one.
    c.setAlphaF(float(std::clamp<qreal>(fraction, 0.0, 1.0)));
    return c;
}

QString VtColors::css(const QColor &c)
{
    // Alpha is written as a whole number from 0 to 255, not as the fraction web CSS uses:
    // white(0.38) becomes "rgba(255, 255, 255, 97)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QFont vtFont(qreal px, int weight, qreal letterSpacing)
{
    QFont f(VtTheme::famiglia());
    // QFont refuses a pixel size of zero or less, so tiny sizes end at 1: 0.3 rounds to 0 and
    // becomes 1, while 13.5 becomes 14.
    f.setPixelSize(std::max(1, qRound(px)));
    f.setWeight(QFont::Weight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    // The spacing is in pixels, not a percentage of the glyph width; at 0 the font's own default
    // is left alone.
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

// The files are registered by the initialiser of a static local, so it happens once per process
// even with several callers, and its outcome is kept: a failed load is not tried again. The family
// check at the end does run on each call.
bool VtTheme::caricaFont()
{
    static const bool caricati = [] {
        // Must come before the loop, which opens the fonts by their resource paths.
        registraRisorse();
        bool ok = true;
        for (const char *peso : {"Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"}) {
            const QString path = QStringLiteral(":/fonts/Poppins-%1.ttf").arg(QLatin1String(peso));
            // A negative id means the file could not be loaded. The loop goes on so that the other
            // weights are still registered, but a single failure makes caricaFont() return false
            // for good, even if the family itself exists.
            if (QFontDatabase::addApplicationFont(path) < 0) {
                qCWarning(lcUi, "[tema] font non caricato: %s", qPrintable(path));
                ok = false;
            }
        }
        return ok;
    }();
    return caricati && QFontDatabase::hasFamily(famiglia());
}

namespace {

// The palette serves what the style sheet does not reach, such as parts drawn by Fusion itself.
// Each role is first set for all colour groups, then the disabled group gets its own values.
QPalette tavolozza()
{
    QPalette p;
    const QColor bianco = Qt::white;
    const QColor disabilitato = VtColors::white(0.38);
    const auto tutti = [&p](QPalette::ColorRole role, const QColor &c) { p.setColor(QPalette::All, role, c); };
    tutti(QPalette::Window, VtColors::background());
    tutti(QPalette::WindowText, bianco);
    tutti(QPalette::Base, VtColors::surface());
    tutti(QPalette::AlternateBase, VtColors::dialog());
    tutti(QPalette::Text, bianco);
    tutti(QPalette::Button, VtColors::dialog());
    tutti(QPalette::ButtonText, bianco);
    tutti(QPalette::BrightText, bianco);
    tutti(QPalette::Highlight, VtColors::primary());
    // Black on the pink highlight; the style sheet pairs the two in the same way for text selected
    // in input fields.
    tutti(QPalette::HighlightedText, Qt::black);
    tutti(QPalette::PlaceholderText, VtColors::textMut());
    tutti(QPalette::ToolTipBase, VtColors::dialog());
    tutti(QPalette::ToolTipText, bianco);
    tutti(QPalette::Link, VtColors::primary());
    tutti(QPalette::LinkVisited, VtColors::purple());
    // lighter(140) multiplies the HSV value by 1.4: the dialog violet has its highest channel at
    // 112, so this tone reaches about 157.
    tutti(QPalette::Light, VtColors::dialog().lighter(140));
    tutti(QPalette::Midlight, VtColors::dialog().lighter(120));
    tutti(QPalette::Mid, VtColors::surface());
    tutti(QPalette::Dark, VtColors::deepBackground());
    tutti(QPalette::Shadow, Qt::black);
    // These have to follow the calls to tutti, which write the disabled group too and would
    // overwrite them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabilitato);
    p.setColor(QPalette::Disabled, QPalette::Highlight, VtColors::white(0.2));
    return p;
}

// Assembles the sheet block by block, each with its own numbering of the %n places: a colour added
// to one block shifts nothing in the others. The arguments of a block go in together in one arg()
// call, so their order must match the numbers in the text above it.
QString foglioDiStile()
{
    const QString rosa = VtColors::css(VtColors::primary());
    // The pink already has its red channel at 255, so lighter() cannot raise its value and lowers
    // the saturation instead: the hover tone is paler. darker(115) divides the value by 1.15, from
    // 255 to about 222, for the pressed tone.
    const QString rosaChiaro = VtColors::css(VtColors::primary().lighter(112));
    const QString rosaScuro = VtColors::css(VtColors::primary().darker(115));
    const QString rosso = VtColors::css(VtColors::error());
    const QString viola = VtColors::css(VtColors::dialog());
    const QString bordo = VtColors::css(VtColors::glassBorder());
    const QString dim = VtColors::css(VtColors::textDim());
    const QString mut = VtColors::css(VtColors::textMut());
    const QString lilla = VtColors::css(VtColors::inputLabel());
    const auto bianco = [](qreal f) { return VtColors::css(VtColors::white(f)); };
    const auto rosaA = [](qreal f) { return VtColors::css(VtColors::alpha(VtColors::primary(), f)); };

    // Among rules of equal weight the later one wins, so the order of the blocks and of the rules
    // inside them matters. A more specific selector wins wherever it stands: the list inside a
    // combo box keeps its violet background although the general QAbstractItemView rule, which
    // comes later, is transparent.
    QString s;
    // Buttons: the plain push button is the main ("elevated") button; the
    // property vtStile picks the filled, outlined, text and danger variants.
    s += QStringLiteral("QPushButton { background-color: %1; color: white; font-family: Poppins; font-size: 15px;"
                        " font-weight: 800; border: none; border-radius: 22px; padding: 12px 26px; min-height: 20px; }"
                        "QPushButton:hover { background-color: %2; }"
                        "QPushButton:pressed { background-color: %3; }"
                        "QPushButton:focus { outline: none; }"
                        "QPushButton:disabled { background-color: %4; color: %5; }"
                        "QPushButton[vtStile=\"filled\"] { font-size: 14px; font-weight: 700; padding: 10px 22px; "
                        "min-height: 24px; }")
             .arg(rosa, rosaChiaro, rosaScuro, bianco(0.12), bianco(0.38));
    // A property selector weighs as much as a state such as :disabled, so these later variant
    // rules override the plain disabled colours, and each variant has to restate its own. The
    // danger colour likewise has to follow the rule shared with text. Outlined buttons match the
    // filled size: 8px padding plus 2px border equals 10px, and 20px plus 2px equals 22px. vtStile
    // should be set before the widget is first styled; a later change shows only after the style
    // is polished again.
    s +=
        QStringLiteral(
            "QPushButton[vtStile=\"outlined\"] { background-color: transparent; color: %1; border: 2px solid %1;"
            " font-size: 14px; font-weight: 700; padding: 8px 20px; min-height: 24px; }"
            "QPushButton[vtStile=\"outlined\"]:hover { background-color: %2; }"
            "QPushButton[vtStile=\"outlined\"]:disabled { color: %3; border-color: %4; background-color: transparent; }"
            "QPushButton[vtStile=\"text\"], QPushButton[vtStile=\"danger\"] { background-color: transparent;"
            " color: %1; font-size: 14px; font-weight: 700; padding: 8px 14px; border-radius: 17px; min-height: 18px; }"
            "QPushButton[vtStile=\"text\"]:hover { background-color: %2; }"
            "QPushButton[vtStile=\"danger\"] { color: %5; }"
            "QPushButton[vtStile=\"danger\"]:hover { background-color: %6; }"
            "QPushButton[vtStile=\"text\"]:disabled, QPushButton[vtStile=\"danger\"]:disabled {"
            " color: %3; background-color: transparent; }")
            .arg(rosa, rosaA(0.10), bianco(0.38), bianco(0.16), rosso,
                 VtColors::css(VtColors::alpha(VtColors::error(), 0.10)));
    // A pressed button is usually hovered as well and both rules weigh the same, so :pressed has
    // to come after :hover to be seen.
    s += QStringLiteral(
             "QToolButton { color: white; background: transparent; border: none; border-radius: 18px; padding: 6px; }"
             "QToolButton:hover { background-color: %1; }"
             "QToolButton:pressed { background-color: %2; }")
             .arg(bianco(0.08), bianco(0.14));

    // Input fields: filled with white at 6%, dense, rounded outline that
    // turns pink and thicker on focus (padding compensates the border).
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {"
             " background-color: %1; color: white; border: 1px solid %2; border-radius: 14px;"
             " padding: 9px 12px; font-family: Poppins; font-size: 14px;"
             " selection-background-color: %3; selection-color: black; }"
             "QPlainTextEdit, QTextEdit { padding: 6px 8px; }"
             "QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus { border: 2px solid %3; padding: 8px 11px; }"
             "QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %3; padding: 5px 7px; }"
             "QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QAbstractSpinBox:disabled,"
             " QComboBox:disabled { color: %4; background-color: %5; }"
             "QAbstractSpinBox { qproperty-buttonSymbols: NoButtons; }"
             "QComboBox::drop-down { border: none; width: 30px; }"
             "QComboBox::down-arrow { image: url(:/icons/expand_more_white.svg); width: 20px; height: 20px; }"
             "QComboBox QAbstractItemView { background-color: %6; color: white; border: 1px solid %2;"
             " selection-background-color: %7; selection-color: white; padding: 4px; outline: 0; }")
             .arg(bianco(0.06), bordo, rosa, mut, bianco(0.03), viola, rosaA(0.22));
    // The kit's compact dropdown (VtScelta): a stadium box, bold white text,
    // a violet menu with rounded corners.
    s +=
        QStringLiteral("QComboBox[vtScelta=\"true\"] { background-color: %1; border: 1px solid %2; border-radius: 17px;"
                       " padding: 6px 12px 6px 16px; font-size: 14px; font-weight: 700; color: white; }"
                       "QComboBox[vtScelta=\"true\"]:focus { border: 1px solid %3; padding: 6px 12px 6px 16px; }"
                       "QComboBox[vtScelta=\"true\"]::drop-down { width: 24px; }"
                       "QComboBox[vtScelta=\"true\"] QAbstractItemView { background-color: %4; border-radius: 14px;"
                       " padding: 6px; }")
            .arg(bianco(0.06), bianco(0.16), rosa, viola);

    // Check boxes and radio buttons.
    s += QStringLiteral(
             "QCheckBox, QRadioButton { color: white; spacing: 8px; }"
             "QCheckBox::indicator, QRadioButton::indicator { width: 16px; height: 16px;"
             " border: 2px solid %1; background: transparent; }"
             "QCheckBox::indicator { border-radius: 5px; }"
             "QRadioButton::indicator { border-radius: 10px; }"
             "QCheckBox::indicator:checked { background-color: %2; border-color: %2; image: url(:/icons/check.svg); }"
             "QRadioButton::indicator:checked { border-color: %2;"
             " background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
             " stop:0 %2, stop:0.55 %2, stop:0.6 transparent, stop:1 transparent); }"
             "QCheckBox:disabled, QRadioButton:disabled { color: %3; }")
             .arg(dim, rosa, mut);

    // Scroll areas stay transparent over the glass background; thin bars.
    s += QStringLiteral("QAbstractScrollArea { background: transparent; border: none; }"
                        "QWidget#qt_scrollarea_viewport { background: transparent; }"
                        "QScrollArea > QWidget > QWidget { background: transparent; }"
                        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }"
                        "QScrollBar::handle { background: %1; border-radius: 3px; }"
                        "QScrollBar::handle:vertical { min-height: 32px; }"
                        "QScrollBar::handle:horizontal { min-width: 32px; }"
                        "QScrollBar::handle:hover { background: %2; }"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
             .arg(bianco(0.20), bianco(0.35));

    // Menus, tooltips, tabs, lists, tables and progress bars.
    s += QStringLiteral(
             "QMenu { background-color: %1; color: white; border: 1px solid %2; border-radius: 14px; padding: 6px; }"
             "QMenu::item { padding: 8px 18px; border-radius: 8px; }"
             "QMenu::item:selected { background-color: %3; }"
             "QMenu::separator { height: 1px; background: %2; margin: 4px 8px; }"
             "QToolTip { background-color: %1; color: white; border: 1px solid %2; border-radius: 10px;"
             " padding: 2px 6px; font-family: Poppins; font-size: 13px; font-weight: 500; }"
             "QTabWidget::pane { border: none; }"
             "QTabBar::tab { background: transparent; color: %4; padding: 10px 16px; font-weight: 600;"
             " border: none; border-bottom: 2px solid transparent; }"
             "QTabBar::tab:selected { color: %5; border-bottom: 2px solid %5; font-weight: 700; }"
             "QTabBar::tab:hover { color: white; }"
             "QAbstractItemView { background: transparent; color: white; border: none; outline: 0;"
             " selection-background-color: %3; selection-color: white; }"
             "QHeaderView::section { background: transparent; color: %6; border: none;"
             " border-bottom: 1px solid %2; padding: 6px; font-weight: 700; }"
             "QTableView { gridline-color: %2; }"
             "QProgressBar { background-color: %7; border: none; border-radius: 4px; max-height: 8px;"
             " color: transparent; }"
             "QProgressBar::chunk { background-color: %5; border-radius: 4px; }")
             .arg(viola, bordo, rosaA(0.22), dim, rosa, mut, bianco(0.10));

    // The calendar of the date picker.
    s += QStringLiteral(
             "QCalendarWidget QWidget#qt_calendar_navigationbar { background: transparent; }"
             "QCalendarWidget QToolButton { color: white; font-weight: 700; padding: 6px 10px; }"
             "QCalendarWidget QToolButton::menu-indicator { image: none; }"
             "QCalendarWidget QAbstractItemView:enabled { color: white; background-color: %3;"
             " selection-background-color: %1; selection-color: black; }"
             "QCalendarWidget QAbstractItemView:disabled { color: %2; background-color: %3; }"
             "QCalendarWidget QSpinBox { background: transparent; border: none; color: white; padding: 2px; }")
             .arg(rosa, mut, viola);

    // Qt's own dialogs (file dialogs, message boxes) on the dialog violet.
    s += QStringLiteral("QDialog { background-color: %1; }"
                        "QLabel[vtRuolo=\"etichettaCampo\"] { color: %2; }")
             .arg(viola, lilla);
    return s;
}

} // namespace

// Only names the font family and loads nothing: without caricaFont() beforehand Qt would
// substitute another font when text is drawn.
VtTheme VtTheme::dark()
{
    VtTheme t;
    t.palette = tavolozza();
    t.styleSheet = foglioDiStile();
    t.font = vtFont(14);
    return t;
}

namespace {

// Fusion, with tooltips cut to the rounded shape the style sheet draws
// (a tooltip is a window of its own: without a mask its corners stay square).
class VtStile : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Answers two hints itself and leaves the others to the wrapped style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // The mask is cut from the option's rectangle, so a request without an option goes on to
        // the base style.
        if (hint == SH_ToolTip_Mask && option) {
            // The cast checks the type of the return structure and yields null when there is none
            // or it is of another kind; nothing is written then.
            if (auto *mask = qstyleoption_cast<QStyleHintReturnMask *>(returnData))
                mask->region = VtTheme::mascheraTooltip(option->rect);
            // A non-zero answer tells the caller that the mask applies.
            return 1;
        }
        // A page that scrolls under the pointer must not change a choice on
        // its way: the wheel never turns a closed drop-down.
        if (hint == SH_ComboBox_AllowWheelScrolling)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// kRaggioTooltip has to equal the border-radius of the QToolTip rule in the style sheet, 10px:
// with different values the window would cut into the drawn border or show its corners outside it.
QRegion VtTheme::mascheraTooltip(const QRect &rect)
{
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect), kRaggioTooltip, kRaggioTooltip);
    // A region is made of whole pixels, so the curve is flattened to a polygon and its points are
    // rounded to integers.
    return QRegion(forma.toFillPolygon().toPolygon());
}

void VtTheme::installa()
{
    // The result is not needed here: a missing file has been logged, and the application starts
    // with a substitute font if the family is absent.
    caricaFont();
    const VtTheme t = dark();
    // create() returns null when the style is not available; the current style then stays, and
    // palette, font and sheet are still applied. The proxy takes ownership of Fusion and the
    // application takes ownership of the proxy, so neither is deleted here.
    if (auto *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new VtStile(fusion));
    // Follows setStyle, because changing the style can reset the palette.
    QApplication::setPalette(t.palette);
    QApplication::setFont(t.font);
    qApp->setStyleSheet(t.styleSheet);
}

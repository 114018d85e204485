/*
 * A widget whose search coroutine completes at once: apri yields no company for any argument, and
 * the remaining methods change nothing.
 */
#include "screens/cerca_impresa_screen.h"

CercaImpresaScreen::CercaImpresaScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cercaImpresaScreen"));
}

QCoro::Task<std::optional<CompanyResult>> CercaImpresaScreen::apri(QWidget *)
{
    co_return std::nullopt;
}

QCoro::Task<void> CercaImpresaScreen::_cerca()
{
    co_return;
}

void CercaImpresaScreen::mostraRisultati() {}

void CercaImpresaScreen::scegli(int) {}

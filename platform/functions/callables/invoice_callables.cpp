// Received invoices come from the e-invoicing intermediary, which only the
// hosted backend reaches: offline there is never anything new.
#include "../callable_args.h"
#include "../local_functions_engine.h"

namespace {

QCoro::Task<QVariant> fatturePassiveSync(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    callable::none(data);
    co_return QVariantMap{
        {QStringLiteral("ricevute"), 0},
        {QStringLiteral("diagnostica"),
         QVariantMap{{QStringLiteral("ricevutiDaOpenapi"), 0}, {QStringLiteral("scartatiNonMiei"), 0}}},
    };
}

} // namespace

void registerInvoiceCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("fatturePassiveSync"), fatturePassiveSync);
}

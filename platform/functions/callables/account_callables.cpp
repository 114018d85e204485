// Account callables: the customer code and the deletion of the account.
#include "../callable_args.h"
#include "../local_functions_engine.h"

void registerAccountCallables(LocalFunctionsEngine &engine)
{
    Q_UNUSED(engine);
}

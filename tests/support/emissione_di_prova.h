#pragma once
// A whole invoice as the editor issues it: Studio Rossi to Bianchi S.r.l.,
// one line of 100 € at 22 %, numbered `numero`, dated 5 March of `anno`.
#include "services/anagrafica/anagrafica_service.h"

namespace vt_test {
DatiEmissione emissioneDiProva(int numero, int anno);
} // namespace vt_test

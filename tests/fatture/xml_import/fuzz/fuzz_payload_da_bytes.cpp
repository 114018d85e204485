// libFuzzer target for FatturaXmlImportService::payloadDaBytes: any bytes must
// end in a payload or in nothing, never in a crash, a hang or unbounded memory.
// Built only by build_fuzzer.sh (clang); compiled empty into the test program.
#ifdef VT_FUZZ_PAYLOAD
#include "services/fatture/fattura_xml_import_service.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto payload = FatturaXmlImportService::instance().payloadDaBytes(bytes);
    if (payload)
        (void)payload->value(QStringLiteral("righe")).toList().size();
    return 0;
}
#endif

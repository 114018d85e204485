/*
 * Converts bytes to text one for one, using a table for 0x80-0x9F and the byte's own value
 * elsewhere.
 */
#include "utils/windows_1252.h"

namespace Windows1252 {

QString decodifica(QByteArrayView bytes)
{
    static constexpr char16_t kAlti[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    // Left uninitialised because the loop writes each position.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Where char is signed, high bytes would be negative and miss the table.
        const auto c = static_cast<unsigned char>(bytes[i]);
        d[i] = c >= 0x80 && c < 0xA0 ? QChar(kAlti[c - 0x80]) : QChar(char16_t(c));
    }
    return out;
}

} // namespace Windows1252

#include "services/profilo/logo_service.h"

#include "services/accesso/auth_service.h"
#include "services/fisco/profilo_service.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "utils/log_categorie.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <variant>

namespace {

const QString kIllegibile =
    QStringLiteral("Non riesco a leggere questa immagine. Usa un file PNG o JPG (gli SVG e i PDF non vanno bene).");

// Raster formats only: Qt's SVG plugin would happily render a drawing, and
// the guide tells the user to export those first.
bool formatoAmmesso(const QByteArray &formato)
{
    static const QList<QByteArray> ammessi{"png", "jpeg", "jpg", "gif", "bmp", "webp"};
    return ammessi.contains(formato.toLower());
}

QString soloCifreLogo(const QString &s)
{
    QString out;
    for (const QChar c : s)
        if (c.isDigit() && c.unicode() < 128)
            out.append(c);
    return out;
}

int arrotonda(double v)
{
    return int(std::lround(v));
}

QByteArray inPng(const QImage &img)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "png");
    if (!w.write(img))
        throw LogoException(QStringLiteral("Non riesco a preparare il logo: ") + w.errorString());
    return out;
}

const QString kInterrotta = QStringLiteral(
    "Leggere questa immagine richiede troppo tempo: salvala di nuovo come PNG o come JPG normale e riprova.");

// Set when the application ends: every decoding still running stops, so the
// program does not wait for it on its way out.
std::atomic<bool> g_logoChiusura{false};

void chiusuraLogo()
{
    g_logoChiusura.store(true);
}

// The file as the decoder reads it, a few bytes at a time, asking before
// each read whether to go on. Once told to stop it hands over a second
// start-of-image marker, which every JPEG decoder refuses at once (so a
// progressive image is not finished from what it holds), then nothing: the
// decoder fails within the scan it was in.
class LetturaLogoInterrompibile : public QIODevice {
public:
    static constexpr qint64 kPasso = 64;

    LetturaLogoInterrompibile(const QByteArray &dati, std::function<bool()> interrotto)
        : m_dati(dati), m_interrotto(std::move(interrotto))
    {
    }
    qint64 size() const override { return m_dati.size(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (m_fermo || (m_interrotto && (m_interrotto() || g_logoChiusura.load()))) {
            m_fermo = true;
            if (m_marcatoreDato || maxlen < 2)
                return -1;
            m_marcatoreDato = true;
            data[0] = char(0xFF);
            data[1] = char(0xD8);
            return 2;
        }
        const qint64 n = std::min({maxlen, kPasso, qint64(m_dati.size()) - pos()});
        if (n <= 0)
            return 0;
        std::memcpy(data, m_dati.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_dati;
    const std::function<bool()> m_interrotto;
    bool m_fermo = false;
    bool m_marcatoreDato = false;
};

// Decodes the first frame, refusing what is not a raster image and what
// declares more pixels than we are willing to decode; a large image is
// decoded straight at its reduced size. Stops when interrotto answers true.
QImage decodificaLogo(const QByteArray &bytes, std::function<bool()> interrotto)
{
    QBuffer buf;
    buf.setData(bytes);
    if (!buf.open(QIODevice::ReadOnly))
        throw LogoException(kIllegibile);
    const QByteArray formato = QImageReader::imageFormat(&buf);
    if (formato.isEmpty() || !formatoAmmesso(formato))
        throw LogoException(kIllegibile);
    buf.seek(0);

    const bool jpeg = formato == "jpeg" || formato == "jpg";
    if (jpeg) {
        // Counted before any decoding: the decoder would do each scan in full.
        const int scansioni = LogoService::scansioniJpeg(bytes, LogoService::kMaxScansioniJpeg);
        if (scansioni > LogoService::kMaxScansioniJpeg)
            throw LogoException(QStringLiteral("Questo JPEG è salvato in troppi passaggi (progressivo con oltre %1 "
                                               "scansioni) e leggerlo bloccherebbe l'app: salvalo di nuovo come PNG "
                                               "o come JPG normale.")
                                    .arg(LogoService::kMaxScansioniJpeg));
    }

    // A JPEG decodes scan after scan, each over the whole image: it is read
    // in small steps that can be stopped. The other formats take one pass.
    LetturaLogoInterrompibile lettura(bytes, interrotto);
    lettura.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(jpeg ? static_cast<QIODevice *>(&lettura) : &buf, formato);
    reader.setAllocationLimit(LogoService::kLimiteAllocazioneMiB);
    const QSize dichiarata = reader.size();
    if (!dichiarata.isValid() || dichiarata.isEmpty())
        throw LogoException(kIllegibile);
    const int w = dichiarata.width();
    const int h = dichiarata.height();
    if (qint64(w) * qint64(h) > LogoService::kMaxPixel)
        throw LogoException(QStringLiteral("L'immagine è troppo grande (%1×%2 px): usa un file di al massimo "
                                           "36 milioni di pixel, per esempio 6000×6000.")
                                .arg(w)
                                .arg(h));
    if (w < LogoService::kMinLarghezza || h < LogoService::kMinAltezza)
        throw LogoException(QStringLiteral("L'immagine è troppo piccola (%1×%2 px): nel PDF verrebbe sgranata. "
                                           "Serve almeno %3 px di larghezza e %4 px di altezza.")
                                .arg(w)
                                .arg(h)
                                .arg(LogoService::kMinLarghezza)
                                .arg(LogoService::kMinAltezza));
    if (w > LogoService::kLatoAnalisi || h > LogoService::kLatoAnalisi) {
        const double s = std::min(double(LogoService::kLatoAnalisi) / w, double(LogoService::kLatoAnalisi) / h);
        reader.setScaledSize(QSize(std::max(1, arrotonda(w * s)), std::max(1, arrotonda(h * s))));
    }
    QImage img = reader.read();
    if (interrotto && interrotto())
        throw LogoException(kInterrotta);
    if (img.isNull())
        throw LogoException(kIllegibile);
    return img.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

LogoException::LogoException(QString messaggio) : m_messaggio(std::move(messaggio)), m_what(m_messaggio.toStdString())
{
}

LogoService &LogoService::instance()
{
    static LogoService s;
    return s;
}

QString LogoService::_path(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/meta/logo");
}

int LogoService::scansioniJpeg(const QByteArray &b, int limite)
{
    const qsizetype n = b.size();
    const auto u = [&b](qsizetype i) { return uchar(b.at(i)); };
    if (n < 4 || u(0) != 0xFF || u(1) != 0xD8)
        return -1;
    int scansioni = 0;
    qsizetype i = 2;
    while (true) {
        // The next marker as libjpeg finds it: bytes other than 0xFF are
        // skipped (with a warning, the image still decodes), fill bytes are
        // swallowed, a stuffed 0xFF00 is data. The coded data of a scan is
        // passed over the same way.
        uchar marcatore = 0;
        while (marcatore == 0x00) {
            while (i < n && u(i) != 0xFF)
                ++i;
            while (i < n && u(i) == 0xFF)
                ++i;
            if (i >= n)
                return scansioni;
            marcatore = u(i++);
        }
        if (marcatore == 0xD9 || marcatore == 0xD8) // end of image; a second start is an error
            return scansioni;
        if (marcatore == 0x01 || (marcatore >= 0xD0 && marcatore <= 0xD7))
            continue; // markers without a length
        if (i + 1 >= n)
            return scansioni;
        const int lunghezza = (u(i) << 8) | u(i + 1);
        i += std::max(lunghezza, 2);
        if (marcatore == 0xDA && ++scansioni > limite)
            return scansioni;
    }
}

namespace {
using EsitoPreparaLogo = std::variant<LogoAziendale, QString>;

QCoro::Task<EsitoPreparaLogo> attendiLogo(QFuture<EsitoPreparaLogo> futuro)
{
    const EsitoPreparaLogo esito = co_await futuro;
    co_return esito;
}
} // namespace

// Not local to the coroutine below: its frame holds one, and a frame built in
// a unity batch may not hold a type without linkage.
namespace detail_logo_service {
struct Arresto {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Arresto() { flag->store(true); }
};
} // namespace detail_logo_service

QCoro::Task<LogoAziendale> LogoService::preparaInDisparte(QByteArray bytes)
{
    static std::once_flag registrata;
    std::call_once(registrata, [] { qAddPostRoutine(chiusuraLogo); });
    auto interrotto = std::make_shared<std::atomic<bool>>(false);
    // However this wait ends (result, budget, the caller gone), the worker
    // stops decoding: a refused file costs nothing after its refusal.
    using detail_logo_service::Arresto;
    Arresto arresto{interrotto};
    auto promessa = std::make_shared<QPromise<EsitoPreparaLogo>>();
    QFuture<EsitoPreparaLogo> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, bytes, interrotto] {
        try {
            promessa->addResult(EsitoPreparaLogo(prepara(bytes, [interrotto] { return interrotto->load(); })));
        } catch (const LogoException &e) {
            promessa->addResult(EsitoPreparaLogo(e.messaggio()));
        } catch (const std::exception &e) {
            promessa->addResult(EsitoPreparaLogo(kIllegibile));
        }
        promessa->finish();
    });
    EsitoPreparaLogo esito;
    try {
        esito = co_await withTimeout(attendiLogo(futuro), kBudgetDecodificaMs, QStringLiteral("logo"));
    } catch (const TimeoutException &) {
        throw LogoException(kInterrotta);
    }
    if (const QString *errore = std::get_if<QString>(&esito))
        throw LogoException(*errore);
    co_return std::get<LogoAziendale>(esito);
}

LogoAziendale LogoService::prepara(const QByteArray &bytes)
{
    return prepara(bytes, {});
}

LogoAziendale LogoService::prepara(const QByteArray &bytes, std::function<bool()> interrotto)
{
    const QImage img = decodificaLogo(bytes, interrotto);
    const int w = img.width();
    const int h = img.height();
    const auto pixel = [&img](int x, int y) { return img.constScanLine(y) + qsizetype(x) * 4; };

    // Every fourth pixel in row-major order is enough to tell a cut-out logo.
    bool trasparente = false;
    const qint64 totale = qint64(w) * h;
    for (qint64 i = 0; i < totale; i += 4) {
        if (pixel(int(i % w), int(i / w))[3] < 250) {
            trasparente = true;
            break;
        }
    }
    const auto vuoto = [trasparente](const uchar *p) {
        if (p[3] < 12)
            return true;
        return !trasparente && p[0] > 244 && p[1] > 244 && p[2] > 244;
    };

    int minX = w, minY = h, maxX = -1, maxY = -1;
    double somma = 0;
    qint64 contati = 0;
    for (int y = 0; y < h; ++y) {
        const uchar *riga = img.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar *p = riga + qsizetype(x) * 4;
            if (vuoto(p))
                continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            if ((x + y) % 3 == 0) {
                somma += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
                ++contati;
            }
        }
    }
    if (maxX < 0)
        throw LogoException(QStringLiteral("L'immagine sembra vuota: carica il file del logo."));

    const int m = arrotonda(0.02 * std::max(maxX - minX, maxY - minY));
    const int sinistra = std::max(0, minX - m);
    const int alto = std::max(0, minY - m);
    const int destra = std::min(w - 1, maxX + m);
    const int basso = std::min(h - 1, maxY + m);
    const int cw = destra - sinistra + 1;
    const int ch = basso - alto + 1;
    const bool chiaro = trasparente && contati > 0 && somma / double(contati) > 0.82;

    const QImage ritaglio = img.copy(sinistra, alto, cw, ch);
    double k = std::min({double(kMaxLarghezza) / cw, double(kMaxAltezza) / ch, 1.0});
    for (int tentativo = 1;; ++tentativo) {
        const int tw = std::max(1, arrotonda(cw * k));
        const int th = std::max(1, arrotonda(ch * k));
        QImage quadro = ritaglio;
        if (tw != cw || th != ch)
            quadro = ritaglio.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QByteArray png = inPng(quadro.convertToFormat(QImage::Format_ARGB32));
        if (png.size() <= kMaxBytesPng || tentativo == kTentativi)
            return LogoAziendale{png, chiaro, tw, th};
        k *= 0.72;
    }
}

QCoro::Task<LogoAziendale> LogoService::salva(QByteArray bytes)
{
    const auto uid = AuthService::instance().uid();
    if (!uid)
        throw LogoException(QStringLiteral("Accedi prima di caricare il logo."));
    const LogoAziendale logo = co_await preparaInDisparte(bytes);
    if (AuthService::instance().uid() != uid)
        throw LogoException(QStringLiteral("Accedi prima di caricare il logo."));
    _pivaProfilo.reset();
    const QVariantMap dati{
        {QStringLiteral("png"), QString::fromLatin1(logo.png.toBase64())},
        {QStringLiteral("chiaro"), logo.chiaro},
        {QStringLiteral("larghezza"), logo.larghezza},
        {QStringLiteral("altezza"), logo.altezza},
        {QStringLiteral("aggiornatoIl"), Clock::instance().now().toUTC().toString(Qt::ISODateWithMs)},
    };
    const DocumentReference ref = Platform::store().doc(_path(*uid));
    const SetOptions sostituisci;
    co_await ref.set(dati, sostituisci);
    _logo = logo;
    _logoUid = *uid;
    _logoLetto = true;
    co_return logo;
}

QCoro::Task<std::optional<LogoAziendale>> LogoService::leggi()
{
    const auto uid = AuthService::instance().uid();
    if (!uid)
        co_return std::nullopt;
    if (_logoLetto && _logoUid == *uid)
        co_return _logo;
    const DocumentSnapshot snap = co_await Platform::store().doc(_path(*uid)).get();
    std::optional<LogoAziendale> logo;
    // (No temporaries inside ?: in a coroutine: GCC 12 destroys them twice.)
    QString testo;
    if (snap.exists())
        testo = snap.data().value(QStringLiteral("png")).toString();
    if (!testo.isEmpty()) {
        const auto bytes = QByteArray::fromBase64Encoding(testo.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            throw LogoException(QStringLiteral("Il logo salvato non è leggibile: caricalo di nuovo."));
        const QVariant chiaro = snap.data().value(QStringLiteral("chiaro"));
        logo = LogoAziendale{*bytes, chiaro.typeId() == QMetaType::Bool && chiaro.toBool(), 0, 0};
    }
    _logo = logo;
    _logoUid = *uid;
    _logoLetto = true;
    co_return logo;
}

QCoro::Task<void> LogoService::rimuovi()
{
    const auto uid = AuthService::instance().uid();
    if (!uid)
        co_return;
    co_await Platform::store().doc(_path(*uid)).remove();
    _logo.reset();
    _logoUid = *uid;
    _logoLetto = true;
}

QCoro::Task<std::optional<LogoAziendale>> LogoService::perCedente(QString piva)
{
    const QString d = soloCifreLogo(piva);
    if (d.isEmpty())
        co_return std::nullopt;
    const auto uid = AuthService::instance().uid();
    if (!uid)
        co_return std::nullopt;
    // A cached VAT number that differs is read again: the profile may have
    // got or changed it since.
    if (_pivaUid != *uid || !_pivaProfilo || *_pivaProfilo != d) {
        std::optional<ProfiloFiscale> profilo;
        try {
            profilo = co_await ProfiloService::instance().load();
        } catch (const std::exception &e) {
            qCWarning(lcProfilo).noquote() << "[logo] profilo non letto:" << e.what();
            co_return std::nullopt;
        }
        QString cifre;
        if (profilo && profilo->pIva)
            cifre = soloCifreLogo(*profilo->pIva);
        _pivaProfilo = cifre;
        _pivaUid = *uid;
    }
    if (_pivaProfilo->isEmpty() || *_pivaProfilo != d)
        co_return std::nullopt;
    try {
        const auto logo = co_await leggi();
        co_return logo;
    } catch (const std::exception &e) {
        // The PDF goes out without a logo rather than not at all.
        qCWarning(lcProfilo).noquote() << "[logo] logo non letto:" << e.what();
        co_return std::nullopt;
    }
}

void LogoService::dimentica()
{
    _logoLetto = false;
    _logoUid.reset();
    _logo.reset();
    _pivaUid.reset();
    _pivaProfilo.reset();
}

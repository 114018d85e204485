#pragma once
// Shared bits of the shell tests: a local HTTP server that publishes a
// version file, a ManualClock per test, the platform fixture with a window
// holding the navigator, and helpers to let queued work run.
#include "clock.h"
#include "platform_fixture.h"
#include "test_background.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_navigator.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

namespace shell_test {

using vt_test::avvia;
using vt_test::finche;

// Lets queued events, deferred deletions and finished network replies run.
inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 20);
}

// A version file served over HTTP on 127.0.0.1. Answers with stato and
// corpo; when muto it never answers; when trattieni it keeps the answers
// until rilascia().
class ServerVersione : public QObject {
public:
    ServerVersione()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                    buffer->append(s->readAll());
                    if (!buffer->contains("\r\n\r\n") || s->property("letta").toBool())
                        return;
                    s->setProperty("letta", true);
                    ++richieste;
                    if (muto)
                        return;
                    if (trattieni)
                        m_attesa << s;
                    else
                        rispondi(s);
                });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/versione.json").arg(m_server.serverPort()); }

    void pubblica(const QJsonObject &o, int codice = 200)
    {
        stato = codice;
        corpo = QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    void rilascia()
    {
        trattieni = false;
        for (const auto &s : std::as_const(m_attesa))
            if (s)
                rispondi(s);
        m_attesa.clear();
    }

    int stato = 200;
    QByteArray corpo = "{}";
    bool muto = false;
    bool trattieni = false;
    int richieste = 0;

private:
    void rispondi(QTcpSocket *s)
    {
        QByteArray r = "HTTP/1.1 " + QByteArray::number(stato) +
                       " Esito\r\nContent-Type: application/json\r\n"
                       "Content-Length: " +
                       QByteArray::number(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
        s->write(r);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_attesa;
};

// A ManualClock installed before the platform fixture (its time-outs and
// the retry waits run on it), a signed-in test user and a themed window
// whose navigator holds the root under test.
struct Ambiente {
    std::unique_ptr<ManualClock> clock = [] {
        auto c = std::make_unique<ManualClock>();
        Clock::setInstance(c.get());
        return c;
    }();
    std::unique_ptr<vt_test::PlatformFixture> fx;
    std::unique_ptr<QWidget> finestra;
    VtNavigator *nav = nullptr;

    explicit Ambiente(vt_test::PlatformFixtureOptions opzioni = {})
        : fx(std::make_unique<vt_test::PlatformFixture>(std::move(opzioni)))
    {
    }
    ~Ambiente()
    {
        finestra.reset();
        scorri();
        fx.reset();
        scorri();
        Clock::setInstance(nullptr);
    }

    QString utente() const { return QStringLiteral("users/") + fx->uid; }

    // Shows root as the navigator's root page in a 1280 x 820 window.
    template <typename W>
    W *mostra(W *root)
    {
        finestra = std::make_unique<QWidget>();
        finestra->resize(1280, 820);
        auto *l = new QVBoxLayout(finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        nav = new VtNavigator;
        l->addWidget(nav);
        nav->setRoot(root);
        finestra->show();
        scorri();
        return root;
    }
};

} // namespace shell_test

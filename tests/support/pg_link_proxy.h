#pragma once
// A link between the desktop and the test cluster that a test or benchmark
// can spoil: it listens on a unix socket of its own folder (the "host" to
// give libpq), forwards every byte to the cluster's socket, and can add a
// delay each way or stop forwarding altogether (a link that died without a
// word: nothing is closed, nothing arrives).
//
//   PgLinkProxy link(PgTestCluster::instance().socketDir());
//   params.host = link.socketDir();
//   link.setDelayMs(10);        // 20 ms added to each round trip
//   link.setStalled(true);      // bytes are held from now on
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

class PgLinkProxy : public QObject {
    Q_OBJECT
public:
    // targetDir: the folder of the server's socket (.s.PGSQL.5432).
    explicit PgLinkProxy(const QString &targetDir, QObject *parent = nullptr);
    ~PgLinkProxy() override;

    QString socketDir() const;
    // Added to every chunk, each way.
    void setDelayMs(int ms) { m_delayMs = ms; }
    // Held bytes stay held: a stalled link never recovers.
    void setStalled(bool stalled) { m_stalled = stalled; }
    int links() const { return int(m_pairs.size()); }
    // Bytes that arrived while stalled, either way: a request has reached
    // the link when this grows.
    qint64 heldBytes() const { return m_heldBytes; }

private:
    struct Pair;
    void accept();
    void forward(Pair *pair, QLocalSocket *from, QLocalSocket *to);
    QTemporaryDir m_dir;
    QString m_target;
    QLocalServer *m_server = nullptr;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    int m_delayMs = 0;
    bool m_stalled = false;
    qint64 m_heldBytes = 0;
};

#pragma once
// Makes chosen operations of a wrapped engine fail with a chosen code, or
// wait a chosen time (on the installed Clock), a given number of times.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

class FaultInjector {
public:
    explicit FaultInjector(QString plugin) : m_plugin(std::move(plugin)) {}

    // times < 0: every call from now on. op "*" matches every operation.
    void fail(const QString &op, const QString &code, const QString &message = {}, int times = 1);
    void delay(const QString &op, qint64 ms, int times = 1);
    void clear();
    int calls(const QString &op) const { return m_calls.value(op); }

    // Called by the wrapper before forwarding: waits and/or throws as planned.
    QCoro::Task<void> before(QString op);

private:
    struct Rule {
        QString code;
        QString message;
        qint64 delayMs = 0;
        int times = 1;
    };
    Rule *match(QHash<QString, Rule> &rules, const QString &op);

    QString m_plugin;
    QHash<QString, Rule> m_failures;
    QHash<QString, Rule> m_delays;
    QHash<QString, int> m_calls;
};

#pragma once
#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM brought into the window's event loop. The handlers (interrupcao::InstalaTratadores,
// installed after the Firebird client library's own) only note a signal; a run in progress stops at its
// next row by itself, and this object tells the window on its own thread, also when no run goes on.
class TSinaisJanela final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers when they are not installed yet.
    explicit TSinaisJanela(QObject* parent = nullptr);

signals:
    // The first signal received (SIGINT, SIGTERM); emitted at each one that arrives.
    void recebido(int sinal);

private:
    QSocketNotifier* aviso_ = nullptr;
};

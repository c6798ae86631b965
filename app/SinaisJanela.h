#pragma once
#include <QObject>

class QSocketNotifier;
class TFPrincipal;

// SIGINT and SIGTERM for the window. The Firebird client library installs handlers of its own at the
// first attachment of the process, which shut every connection down and leave the window open with
// every later run failing ("connection shutdown"); this object loads the library first and puts the
// program's own handlers in force instead. A signal then ends the program with 130 (SIGINT) or 143
// (SIGTERM): at once when no run goes on, else when the run has stopped at its next row (its branch
// rolled back, its triggers on again) and let everything go (TFPrincipal::SinalRecebido).
// Create it once, on the user-interface thread, before the window attaches to any database.
class TSinaisJanela final : public QObject {
    Q_OBJECT

public:
    explicit TSinaisJanela(TFPrincipal& janela);

private:
    void Recebido();

    TFPrincipal& janela_;
    QSocketNotifier* aviso_ = nullptr;
};

// The end of the window program, after its loop: the status it returns (128 + a signal that closed the
// window, 1 after a run that failed when a close was asked for during it, else the loop's own). A check
// still waiting for a server (an attach gives up only after its own time-out) must not hold the end,
// and the client library's clean-up at exit would wait for it: the program then ends at once, its
// output flushed (it holds nothing to undo).
int FimDaJanela(const TFPrincipal& janela, int saidaDoLaco);

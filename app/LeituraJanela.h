#pragma once
#include "ExecucaoSeparacao.h"
#include "FrontEnd.h"
#include "PreviaSeparacao.h"
#include "VerificacaoSeparacao.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// What the window reads without writing: the preview of a separation (the rows each branch holds now
// and would hold after it) or the verification of separated branches, the same as velmora-cli's
// --previa and --verificar.
enum class TTipoLeitura { Previa, Verificacao };

// What a reading gave.
struct TResultadoLeitura {
    TTipoLeitura tipo = TTipoLeitura::Previa;
    // False when nothing was read: two roles on one database (refused, as a run refuses them), a signal
    // during the recovery of the journal before it, or an error nobody else reported (shown as a box).
    bool lida = false;
    TPreviaSeparacao previa;            // when tipo is Previa and lida
    TVerificacaoSeparacao verificacao;  // when tipo is Verificacao and lida
    // What the core said while it read (a branch that could not be read, a table that differs), in
    // its order; the result shows them instead of one box each.
    QStringList mensagens;
    int sinal = 0;  // the signal that stopped it, 0 when none did
};

// A preview or a verification for the window, on a thread of its own, through the core's own
// FazPrevia and Verifica, after the journal of triggers is put right and two roles on one database
// refused, as velmora-cli does. Like the window's separation (TExecucaoJanela) it never holds the
// window's thread: the branch being read, the table and its rows read, and the gauge (tables read of
// all the branches' tables) reach the window by queued calls, as do the messages before the reading
// (the journal's, a refusal), which the window shows as boxes that do not hold it. A signal noted by
// the interruption handlers stops the reading at its next row.
//
// Created, started and destroyed on the window's thread. The destructor waits for a reading in
// progress to end.
class TLeituraJanela final : public QObject {
    Q_OBJECT

public:
    explicit TLeituraJanela(QObject* parent = nullptr);
    ~TLeituraJanela() override;

    // Starts a reading and returns at once; false (nothing started) while one goes on.
    bool Inicia(TTipoLeitura tipo, const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos);
    // From Inicia until terminada has been emitted.
    bool EmAndamento() const { return emAndamento_; }
    TTipoLeitura Tipo() const { return tipo_; }
    // The last reading's result, once terminada has been emitted (on this object's thread).
    const TResultadoLeitura& Resultado() const { return resultado_; }
    // Milliseconds between two pictures of the progress sent while rows are read (0: every row). The
    // picture of a new table is always sent.
    void SetIntervalo(int milissegundos) { intervalo_ = milissegundos; }
    // The operator's stop: the reading stops at its next row, as on a signal, and its result shows
    // what it had read (the branch it stopped in marked interrupted). Nothing when none goes on.
    void Para()
    {
        if (emAndamento_)
            parar_ = true;
    }
    bool ParadaPedida() const { return parar_.load(); }

    // "prévia" / "verificação": how the window's texts name a reading.
    static QString Nome(TTipoLeitura tipo);

signals:
    // The reading's display as it stands: the branch label, the status label and the gauge.
    void progresso(const QString& filial, const QString& info, int maximo, int progresso);
    // A message to show as a box, in its order.
    void mensagem(const QString& texto, TMsgDlgType tipo);
    // The reading has ended, with everything it attached let go. sinal: the signal that stopped it, or 0.
    void terminada(int sinal);

private:
    class TFrontEndLeitura;
    class TAcompanhamento;

    std::thread trabalho_;
    bool emAndamento_ = false;
    TTipoLeitura tipo_ = TTipoLeitura::Previa;
    TResultadoLeitura resultado_;
    std::atomic<int> intervalo_{30};
    std::atomic<bool> parar_{false};
};

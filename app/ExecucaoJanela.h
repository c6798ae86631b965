#pragma once
#include "ExecucaoSeparacao.h"
#include "FrontEnd.h"
#include "Interrupcao.h"
#include "QuadroVivo.h"

#include <QObject>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>
#include <thread>

class QTimer;

// The window's separation run, on a thread of its own, through the one run engine (TExecucaoSeparacao,
// the four branches side by side as velmora-cli runs them, shown one after another). The window's thread never waits for it and never handles events on its
// behalf: the run's progress and messages reach the object's own thread through queued calls, in the
// order the run produced them, and nothing the window does with them (a box left open) holds the run.
//
// Created, started and destroyed on the window's thread. The destructor waits for a run in progress
// to end.
class TExecucaoJanela final : public QObject {
    Q_OBJECT

public:
    explicit TExecucaoJanela(QObject* parent = nullptr);
    ~TExecucaoJanela() override;

    // Starts a run over these databases and returns at once; false (nothing started) while one goes on.
    // log: the file each run's report is appended to.
    bool Inicia(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos, const QString& log);
    // From Inicia until terminada has been emitted.
    bool EmAndamento() const { return emAndamento_; }
    // What the last run that reached its end did (TExecucaoSeparacao::Resumo), set when terminada is
    // emitted; empty before any run and after a run that was refused or interrupted.
    const QString& UltimoResumo() const { return ultimoResumo_; }
    // The operator's stop: the run stops at its next row as on SIGINT (the branch in progress rolled
    // back, its triggers on again; the branches done stay done). Nothing when no run goes on.
    void Para();
    // True from Para until the run has ended.
    bool ParadaPedida() const { return parar_.load(); }
    // Milliseconds between two pictures of the progress sent while rows are copied (0: every row).
    // The pictures around long steps (a branch named, a table emptied, a commit) are always sent.
    void SetIntervalo(int milissegundos) { intervalo_ = milissegundos; }
    int Intervalo() const { return intervalo_; }

signals:
    // The run's display as it stands: the branch label, the status label and the gauge.
    void progresso(const QString& filial, const QString& info, int maximo, int progresso);
    // A message of the run, in its order (a branch's after the branch has ended).
    void mensagem(const QString& texto, TMsgDlgType tipo);
    // The run has ended, with everything it attached let go. sinal: the signal that stopped it, or 0.
    // sucesso: it ran to its end and every branch succeeded. parada: when the operator stopped it (and
    // no signal did), what each branch had become ("Filial 00 separada. ..."), else empty.
    void terminada(int sinal, bool sucesso, const QString& parada);

private:
    class TFrontEndTrabalho;
    class TFrontEndFilial;
    // A branch's display as it stands.
    struct TQuadro {
        QString filial, info;
        int maximo = 100;
        int progresso = 0;
    };
    // On this object's thread, from the branches' queued calls: the display follows branch 00 until it
    // has ended, then 01 (a branch already done shows its end), and so on; a branch's boxes come when
    // the display has come to it, so that they come in branch order.
    void QuadroDaFilial(int indice, const TQuadro& quadro);
    void MensagemDaFilial(int indice, const QString& texto, TMsgDlgType tipo);
    void FilialEncerrada(int indice);
    // A row that stalls between two pictures is shown as it is (vivos_).
    void MostraLinhasParadas();

    std::array<TQuadro, 4> quadros_;
    std::array<bool, 4> encerradas_{};
    std::array<std::vector<std::pair<QString, TMsgDlgType>>, 4> retidas_;
    int atual_ = 0;
    std::array<TQuadroVivo, 4> vivos_;
    std::array<quint64, 4> linhasVistas_{};
    QTimer* vigia_;

    std::thread trabalho_;
    bool emAndamento_ = false;
    QString ultimoResumo_;
    std::atomic<int> intervalo_{30};
    std::atomic<bool> parar_{false};
    std::unique_ptr<interrupcao::TParadaExecucao> parada_;  // the run's; made by Inicia
};

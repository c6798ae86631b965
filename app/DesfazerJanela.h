#pragma once
#include "CopiaFilial.h"
#include "ExecucaoSeparacao.h"
#include "FrontEnd.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// The window's undo of the last separation, in two steps, each on a thread of its own like the
// window's run and readings (the window's thread never waits on a disk or a server):
// 1. Le: for each branch with a path, its newest complete copy and how the branch differs now from
//    what its separation left (nothing is written); the window then asks, branch by branch.
// 2. Desfaz: the branches the operator confirmed get back what the copy holds, one after another,
//    each a load of its own through the driver (claimed or held, journaled, all or nothing). A branch
//    that changed since its separation is put back only when the operator was told of it and said
//    so; a change found only now, under the claim, refuses it untouched.
// Progress and messages reach the window by queued calls; the operator's stop (Para) or a signal
// ends the branch in progress at its next block of rows, rolled back with its triggers on.
//
// Created, started and destroyed on the window's thread. The destructor waits for a step in progress.
class TDesfazerJanela final : public QObject {
    Q_OBJECT

public:
    // One branch as the first step found it.
    struct TFilialLida {
        size_t indice = 0;        // 0 to 3
        QString caminho;
        bool temCopia = false;
        TCopiaFilial copia;       // its newest copy, when temCopia
        QString alteracoes;       // how it changed since its separation (AlteracoesDesdeASeparacao), or empty
        QString erro;             // why there is nothing to put back (no copy, an unreadable one, a branch that does not open)
    };
    // A branch to put back, and whether the operator accepted that it changed since.
    struct TEscolha {
        TFilialLida filial;
        bool mesmoAlterada = false;
    };

    explicit TDesfazerJanela(QObject* parent = nullptr);
    ~TDesfazerJanela() override;

    // Step 1; false (nothing started) while a step goes on. lidas is emitted when it has ended.
    bool Le(const TCaminhosFiliais& filiais);
    // Step 2 over the branches chosen; false while a step goes on. terminada is emitted at its end.
    bool Desfaz(const std::vector<TEscolha>& escolhas);
    bool EmAndamento() const { return emAndamento_; }
    // What step 1 found, once lidas has been emitted.
    const std::vector<TFilialLida>& Lidas() const { return lidas_; }
    // The operator's stop, as for a run. Nothing when no step goes on.
    void Para()
    {
        if (emAndamento_)
            parar_ = true;
    }
    bool ParadaPedida() const { return parar_.load(); }
    void SetIntervalo(int milissegundos) { intervalo_ = milissegundos; }

    static const QString kParadaPeloOperador;

signals:
    void progresso(const QString& filial, const QString& info, int maximo, int progresso);
    void mensagem(const QString& texto, TMsgDlgType tipo);
    // Step 1 has ended (Lidas); sinal: a signal received meanwhile, or 0; parado: the operator stopped it.
    void lidas(int sinal, bool parado);
    // Step 2 has ended. resultado: one line per branch chosen, for the closing box; sucesso: every
    // branch chosen was put back. sinal: the signal that stopped it, 0 when none did (an operator's
    // stop is told in resultado).
    void terminada(int sinal, bool sucesso, const QString& resultado);

private:
    class TFrontEndDesfazer;

    void Comeca();
    std::thread trabalho_;
    bool emAndamento_ = false;
    std::vector<TFilialLida> lidas_;
    std::atomic<int> intervalo_{30};
    std::atomic<bool> parar_{false};
};

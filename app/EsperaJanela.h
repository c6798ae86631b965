#pragma once
#include "FrontEnd.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Something the window waits for that may wait on a disk or a server (the checks at start-up and the
// journal's recovery, a pick's check of a database), done on a thread of its own so that the window
// paints and answers meanwhile. The work reports through the TFrontEnd it is given: its messages and
// what it is doing now (Situacao) reach this object's thread by queued calls, in their order, and
// nothing the window does with them holds the work.
//
// The thread is never joined: an attach to a server that does not answer only gives up after its own
// time-out, and neither a close nor a signal may wait for it. Abandona (or destroying this object)
// stops listening to it; what it still sends is dropped. Created and used on the window's thread.
class TEsperaJanela final : public QObject {
    Q_OBJECT

public:
    // What the work is handed: its messages and its situation go to the window.
    class TRelato : public TFrontEnd {
    public:
        // The status text of the wait ("Verificando a FILIAL 02 em servidor:/dados/FILIAL02.FB…").
        virtual void Situacao(const QString& texto) = 0;
    };
    using TTrabalho = std::function<void(TRelato&)>;

    explicit TEsperaJanela(QObject* parent = nullptr);
    ~TEsperaJanela() override;

    // Starts the work and returns at once; a work still going on is abandoned first. situacao: the
    // status text until the work says another.
    void Inicia(const QString& situacao, TTrabalho trabalho);
    // From Inicia until terminada has been emitted (or the work was abandoned).
    bool EmAndamento() const { return ligacao_ != nullptr; }
    // The last status text of the work in progress.
    const QString& Situacao() const { return situacao_; }
    // Stops listening to the work in progress, if any: no more messages, no terminada.
    void Abandona();
    // Works whose threads have not ended yet, abandoned or not, in the whole program: a program that
    // ends while any is left must not wait for it (see main).
    static int TrabalhosVivos();

    // What a work's thread and this object share (EsperaJanela.cpp).
    struct TLigacao;

signals:
    void situacao(const QString& texto);
    void mensagem(const QString& texto, TMsgDlgType tipo);
    void terminada();

private:
    std::shared_ptr<TLigacao> ligacao_;
    QString situacao_;
};

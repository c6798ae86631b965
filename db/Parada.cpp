/*
 * Keeps the check in an atomic pointer, so it can be installed while other threads run it.
 */
#include "Parada.h"

#include <atomic>

namespace {
std::atomic<TVerificacaoParada> gVerificacao{nullptr};
}

void DefineVerificacaoParada(TVerificacaoParada verificacao)
{
    gVerificacao.store(verificacao);
}

void VerificaParada()
{
    if (const TVerificacaoParada verificacao = gVerificacao.load(std::memory_order_relaxed))
        verificacao();
}

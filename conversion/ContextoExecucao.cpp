/*
 * Gives a connection its link profile and, when there is one, its stop.
 */
#include "ContextoExecucao.h"

#include "IBDatabase.h"

void PreparaConexao(TIBDatabase& banco, const TPerfilLigacao& perfil, const interrupcao::TParadaExecucao* parada)
{
    banco.SetPerfilLigacao(perfil);
    // The callback keeps the raw pointer, so parada must outlive banco's use of it.
    if (parada)
        banco.SetStopToken(parada->Token(), [parada] { parada->Levanta(); });
}

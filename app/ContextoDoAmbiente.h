#pragma once
#include "ContextoExecucao.h"

#include <QtGlobal>

// The run's context as the front ends take it from the environment, the one place it is read: the
// link profile and the waits the tests and the benchmark set.
//   VELMORA_LEITURA_ANTECIPADA  0/1: never / always read a selection's rows ahead through a server
//   VELMORA_BLOB_NA_LINHA       bytes of a blob content that come within a source row
//   VELMORA_LINHAS_POR_ENVIO    rows per block an insert batch sends
//   VELMORA_INSTANTANEO_UNICO   set: side by side, the branches share one snapshot
//   VELMORA_ESPERA_RETENCAO     seconds a held branch waits for the others to leave
//   VELMORA_ESPERA_BLOQUEIO     seconds a statement waits for a lock another connection holds
//   VELMORA_TESTE_PAUSA         a test's pause: at a branch's N-th row (the front ends' own
//                               interrupcao::TPausaDeTeste) or at a named step of it (the context's pausa)
// ISC_USER, ISC_PASSWORD and VELMORA_COMPRESSAO are the login's (LoginSettings::Load).
inline TContextoExecucao ContextoDoAmbiente()
{
    TContextoExecucao contexto;
    bool ok = false;
    if (const int n = qEnvironmentVariableIntValue("VELMORA_LEITURA_ANTECIPADA", &ok); ok)
        contexto.perfil.leituraAntecipada = n != 0 ? 1 : 0;
    if (const int n = qEnvironmentVariableIntValue("VELMORA_BLOB_NA_LINHA", &ok); ok && n >= 0)
        contexto.perfil.blobNaLinha = n;
    if (const int n = qEnvironmentVariableIntValue("VELMORA_LINHAS_POR_ENVIO", &ok); ok && n > 0)
        contexto.perfil.linhasPorEnvio = n;
    contexto.instantaneoUnico = qEnvironmentVariableIsSet("VELMORA_INSTANTANEO_UNICO");
    if (const int n = qEnvironmentVariableIntValue("VELMORA_ESPERA_RETENCAO", &ok); ok && n >= 0)
        contexto.esperas.retencaoSegundos = n;
    if (const int n = qEnvironmentVariableIntValue("VELMORA_ESPERA_BLOQUEIO", &ok); ok && n > 0)
        contexto.esperas.bloqueioSegundos = n;
    contexto.pausa = interrupcao::TPausaNoPonto(qEnvironmentVariable("VELMORA_TESTE_PAUSA"));
    return contexto;
}

// For a front end's main(), before anything asks for the time: without TZ the C library looks at
// /etc/localtime again each time the local time is asked for, and a separation asks for today's date
// once per stock movement. Naming the same zone (when TZ is not set) lets it be read once.
inline void NomeiaFusoHorarioLocal()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

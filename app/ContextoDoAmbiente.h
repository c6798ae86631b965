#pragma once
#include "ContextoExecucao.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <pwd.h>
#include <unistd.h>

// The folder of the journal of triggers switched off (TDiarioTriggers): $XDG_STATE_HOME/Velmora, by
// default ~/.local/state/Velmora, the home folder taken from the password database when HOME is not
// set. Empty when none of them gives a folder; the journal then says so at its first use.
inline QString PastaDoDiario()
{
    const QString estado = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories must be absolute paths; anything else is ignored.
    if (!estado.isEmpty() && QDir::isAbsolutePath(estado))
        return estado + QStringLiteral("/Velmora");
    QString casa = qEnvironmentVariable("HOME");
    if (casa.isEmpty() || !QDir::isAbsolutePath(casa)) {
        // Started without HOME (a service, env -i): the home folder the system has for the user.
        casa.clear();
        if (const passwd* usuario = ::getpwuid(::getuid()); usuario && usuario->pw_dir && usuario->pw_dir[0] == '/')
            casa = QFile::decodeName(usuario->pw_dir);
    }
    if (casa.isEmpty())
        return {};
    if (casa.size() > 1 && casa.endsWith(u'/'))
        casa.chop(1);
    return (casa == u"/" ? QString() : casa) + QStringLiteral("/.local/state/Velmora");
}

// The login as the front ends take it: the settings file's, ISC_USER and ISC_PASSWORD overriding the
// user and the password when set, VELMORA_COMPRESSAO ("1"/"0") the wire compression.
inline LoginSettings LoginDoAmbiente()
{
    LoginSettings login = LoginSettings::DoArquivo();
    if (const QString usuario = qEnvironmentVariable("ISC_USER"); !usuario.isEmpty())
        login.userName = usuario;
    if (const QString senha = qEnvironmentVariable("ISC_PASSWORD"); !senha.isEmpty())
        login.password = senha;
    if (const QString compressao = qEnvironmentVariable("VELMORA_COMPRESSAO"); !compressao.isEmpty())
        login.compressao = compressao != u"0";
    return login;
}

// The run's context as the front ends take it from the environment, the one place it is read: the
// link profile and the waits the tests and the benchmark set.
//   VELMORA_LEITURA_ANTECIPADA  0/1: never / always read a selection's rows ahead through a server
//   VELMORA_BLOB_NA_LINHA       bytes of a blob content that come within a source row
//   VELMORA_LINHAS_POR_ENVIO    rows per block an insert batch sends
//   VELMORA_INSTANTANEO_UNICO   set: side by side, the branches share one snapshot
//   VELMORA_ESPERA_RETENCAO     seconds a held branch waits for the others to leave
//   VELMORA_ESPERA_BLOQUEIO     seconds a statement waits for a lock another connection holds
//   VELMORA_ESPERA_CONEXAO      seconds an attach waits for a server that does not answer
//   VELMORA_TESTE_PAUSA         a test's pause: at a branch's N-th row (the front ends' own
//                               interrupcao::TPausaDeTeste) or at a named step of it (the context's pausa)
//   XDG_STATE_HOME, HOME        the journal's folder (PastaDoDiario)
//   ISC_USER, ISC_PASSWORD, VELMORA_COMPRESSAO  the login (LoginDoAmbiente; the password is never shown)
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
    if (const int n = qEnvironmentVariableIntValue("VELMORA_ESPERA_CONEXAO", &ok); ok && n > 0)
        contexto.esperas.conexaoSegundos = n;
    contexto.login = LoginDoAmbiente();
    contexto.pastaDiario = PastaDoDiario();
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

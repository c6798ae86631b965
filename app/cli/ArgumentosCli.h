#pragma once
#include "ExecucaoSeparacao.h"

#include <QString>
#include <QStringList>

#include <optional>

// velmora-cli's command line: its options declared once (TOpcoesDeclaradas), read from them and
// described by them in the help.
struct TArgumentosCli {
    QString origem;
    TCaminhosFiliais filiais;
    TGruposSeparacao grupos;
    std::optional<QString> relatorio;
    bool sequencial = false;
    bool compressao = false;  // wire compression towards a Firebird server
    bool ajuda = false;
    bool previa = false;
    bool verificar = false;
    bool verificarDepois = false;
    bool listarCopias = false;  // only the branches given are read, for their copies
    bool desfazer = false;      // the branches given get back what their last separation replaced
    QString copia;              // with desfazer: the copy to put back (empty: the newest)
    bool mesmoAlterada = false; // with desfazer: also a branch that changed since its separation
    bool verificarCopia = false; // the branches given are compared with their copy (copia, or the newest)
};

// Reads the command line (args[0] is the program). Empty text when it is sound, else the one line
// that says what is wrong and where the help is ("erro: ...; veja --help"). Every database path
// missing or empty is named at once, --origem first; with --help nothing else is asked for.
QString LeArgumentosCli(const QStringList& args, TArgumentosCli& lidos);

// The help, generated from the declarations, within 80 columns (TOpcoesDeclaradas::Ajuda).
QString AjudaCli();

/*
 * Works out which table groups a run copies and which group writes a given table.
 */
#include "GruposSeparacao.h"

#include "StringList.h"
#include "TabelasFilial.h"

bool Marcado(const TStringList& MParams, const TGrupoSeparacao& grupo)
{
    return !grupo.marcado || MParams.Values(grupo.chave) == u"S";
}

std::vector<const TGrupoSeparacao*> GruposACopiar(const TStringList& MParams)
{
    // The pointers refer to namespace-scope constants, so they outlive this call.
    std::vector<const TGrupoSeparacao*> copiados{&kGrupoFiliais};
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (Marcado(MParams, grupo))
            copiados.push_back(&grupo);
    return copiados;
}

QStringList TabelasDoGrupo(const TGrupoSeparacao& grupo)
{
    QStringList tabelas;
    // The descriptions need a branch code, but only their table names are kept.
    for (const TTabelaFilial& tabela : grupo.tabelas(QStringLiteral("00")))
        tabelas << tabela.tabela;
    return tabelas;
}

const TGrupoSeparacao* GrupoDaTabela(const QString& tabela)
{
    // kGrupos does not hold this group, so it is tested apart; names match case-sensitively.
    if (TabelasDoGrupo(kGrupoFiliais).contains(tabela))
        return &kGrupoFiliais;
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (TabelasDoGrupo(grupo).contains(tabela))
            return &grupo;
    return nullptr;
}

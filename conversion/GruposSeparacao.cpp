#include "GruposSeparacao.h"

#include "StringList.h"

bool Marcado(const TStringList& MParams, const TGrupoSeparacao& grupo)
{
    return MParams.Values(grupo.chave) == u"S";
}

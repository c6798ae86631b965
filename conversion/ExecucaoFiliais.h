#pragma once
#include "ExecucaoSeparacao.h"

#include <array>

class TFrontEnd;
class TOuvinteSeparacao;

// What shows one branch of a run: its front end (messages, pending messages), its gauge and status
// label, and optionally a listener of its own. In a run side by side each is used only on the
// thread that separates its branch.
struct TVisorFilial {
    TFrontEnd* frontEnd = nullptr;
    TGauge* barra = nullptr;
    TLabel* lblInfo = nullptr;
    TOuvinteSeparacao* ouvinte = nullptr;
};
using TVisoresFiliais = std::array<TVisorFilial, 4>;

// A separation run over the branches "00" to "03" in which each branch has a display and a destination
// connection of its own, for a front end that can show four branches at once (velmora-cli).
//
// Side by side (the default) the four branches are written at once, each on its own thread, its own
// destination connection and in its own single transaction, exactly as all or nothing as one at a time.
// Sequential writes them one after another on the calling thread, each still on its own connection.
// Either way every branch reads the one source connection and its one snapshot transaction, started
// before the first branch: all four come from one state of the source, whatever other programs commit
// to it meanwhile. (Firebird 3 cannot share a snapshot between attachments; the client library
// serialises the branches' calls on the shared attachment, and most of a branch's time goes into its
// own destination.)
//
// Messages, the end of the run and the report are as those of TExecucaoSeparacao::Executa with
// connections of its own: the branch paths are checked first; a source that cannot be connected is
// shown on the calling thread's front end and each branch then fails where it reads the source; a
// failed branch never disturbs the others and its triggers are switched on again; at the end
// "Conversão concluída com sucesso!" or "A separação terminou com erros nas filiais: ...". A branch's
// own messages go to its display's front end, which names the branch as it sees fit.
// The listeners installed on the calling thread hear every fact of every branch; side by side they
// hear them one at a time, from the branch's thread.
class TExecucaoFiliais {
public:
    enum class TModo { LadoALado, Sequencial };

    explicit TExecucaoFiliais(const TVisoresFiliais& visores);

    // As TExecucaoSeparacao::SetRelatorio; the branches appear in it in their order, 00 to 03.
    void SetRelatorio(TRelatorioSeparacao* relatorio, const QString& programa);

    TResultadoSeparacao Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos,
                                TModo modo = TModo::LadoALado);

private:
    TVisoresFiliais visores_;
    TRelatorioSeparacao* relatorio_ = nullptr;
    QString programa_;
};

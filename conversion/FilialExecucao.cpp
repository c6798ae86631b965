#include "FilialExecucao.h"

#include "Abort.h"
#include "ClassesConversaoController.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "LeitorBlobs.h"
#include "OrigemExecucao.h"
#include "RetencaoFilial.h"

#include <optional>
#include <thread>
#include <vector>

namespace {

// A branch's messages, kept while the branch holds its database and shown once it has let it go, in
// their order, each naming the branch: a box that waits for the operator never holds a branch with its
// triggers off or its transaction open. Pending-message calls go straight through.
class TMensagensFilial final : public TFrontEnd {
public:
    TMensagensFilial(TFrontEnd& destino, const QString& filial, std::mutex& guarda, const interrupcao::TParadaExecucao& parada)
        : destino_(destino), prefixo_(PrefixoFilial(filial)), guarda_(guarda), parada_(parada)
    {
    }

    void MessageDlg(const QString& text, TMsgDlgType kind) override { guardadas_.push_back({prefixo_ + text, kind}); }
    // Once per row: the run's stop, asked for by a signal or the operator, ends the copy here.
    void ProcessMessages() override
    {
        parada_.Verifica();
        destino_.ProcessMessages();
    }
    void ProcessMessagesNow() override { destino_.ProcessMessagesNow(); }

    // One branch's messages together, never mixed with another's.
    void Mostra()
    {
        const std::lock_guard lock(guarda_);
        for (const auto& [texto, tipo] : guardadas_)
            destino_.MessageDlg(texto, tipo);
        guardadas_.clear();
    }

private:
    TFrontEnd& destino_;
    const QString prefixo_;
    std::mutex& guarda_;
    const interrupcao::TParadaExecucao& parada_;
    std::vector<std::pair<QString, TMsgDlgType>> guardadas_;
};

// Hands the facts of a branch written on its own thread to the listeners of the thread that started
// the run, one fact at a time.
class TEncaminhaOuvintes final : public TOuvinteSeparacao {
public:
    TEncaminhaOuvintes(const TOuvinteScope* ouvintes, std::mutex& guarda) : ouvintes_(ouvintes), guarda_(guarda) {}

    void CopiaIniciada() override
    {
        const std::lock_guard lock(guarda_);
        for (const TOuvinteScope* o = ouvintes_; o; o = o->Anterior())
            o->Ouvinte().CopiaIniciada();
    }
    void RegistroGravado() override
    {
        const std::lock_guard lock(guarda_);
        for (const TOuvinteScope* o = ouvintes_; o; o = o->Anterior())
            o->Ouvinte().RegistroGravado();
    }
    void TabelaCopiada(const QString& tabela, qint64 selecionadas, qint64 gravadas, double segundos) override
    {
        const std::lock_guard lock(guarda_);
        for (const TOuvinteScope* o = ouvintes_; o; o = o->Anterior())
            o->Ouvinte().TabelaCopiada(tabela, selecionadas, gravadas, segundos);
    }
    void FilialConcluida(const QString& filial, bool sucesso, const QString& erro) override
    {
        const std::lock_guard lock(guarda_);
        for (const TOuvinteScope* o = ouvintes_; o; o = o->Anterior())
            o->Ouvinte().FilialConcluida(filial, sucesso, erro);
    }

private:
    const TOuvinteScope* ouvintes_;
    std::mutex& guarda_;
};

QString ErroDaConversao(const std::exception& erro)
{
    return QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(erro);
}

// The branch's destination, connected, separated and let go, on the calling thread with the branch's
// front end installed. Never raises: whatever goes wrong is that branch's failure.
TFimFilial SeparaNoDestino(const TPartilhaFiliais& contexto, size_t indice, TLeitorBlobsScope* leitorBlobs)
{
    const QString& filial = kCodigosFiliais[indice];
    const TVisorFilial& visor = contexto.visores[indice];
    if (!contexto.erroOrigem.isEmpty()) {
        AvisaFilialConcluida(filial, false, contexto.erroOrigem);
        return {true};
    }
    try {
        TIBDatabase ibdTavrelo;
        ibdTavrelo.SetParams(contexto.login);
        PreparaConexao(ibdTavrelo, contexto.execucao.perfil, &contexto.parada);
        TIBTransaction ibtTransacaoTavrelo;
        ibdTavrelo.SetDefaultTransaction(&ibtTransacaoTavrelo);
        // A branch file that another program holds must not stop this branch for good.
        ibtTransacaoTavrelo.SetLockTimeout(contexto.execucao.esperas.bloqueioSegundos);
        try {
            const QString erroConexao =
                TExecucaoSeparacao::FConectaBancoTavrelo(ibdTavrelo, ibtTransacaoTavrelo, contexto.filiais[indice],
                                                         contexto.execucao.pastaDiario);
            Application().ProcessMessagesNow();
            if (!erroConexao.isEmpty()) {
                AvisaFilialConcluida(filial, false, erroConexao);
                return {true};
            }
            return {true, TClassesConversaoController(contexto.execucao.pastaDiario, contexto.execucao.pausa).FEfetuaConversao(contexto.MParams, contexto.origem.Origem(indice), ibdTavrelo,
                                                                         ibtTransacaoTavrelo, *visor.barra, *visor.lblInfo, filial,
                                                                         contexto.execucao.esperas.retencaoSegundos, leitorBlobs)};
        } catch (const EInterrupcao& interrupcao) {
            // The driver has rolled the branch back and switched its triggers on; a signal between
            // connecting and the driver leaves only the transaction, rolled back with the connection.
            AvisaFilialConcluida(filial, false, interrupcao.Message());
            return {true, false, interrupcao.Sinal()};
        } catch (const EAbort& erro) {
            AvisaFilialConcluida(filial, false, erro.Message());  // already shown
        } catch (const std::exception& erro) {
            // The branch's transaction could not even start; the other branches do not depend on it.
            const QString texto = ErroDaConversao(erro);
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(filial, false, texto);
        }
    } catch (const std::exception& erro) {
        // Out of memory and the like, outside the driver: the branch fails, the run goes on.
        const QString texto = ErroDaConversao(erro);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(filial, false, texto);
    }
    return {true};
}

// Status label empty and gauge at 0, drawn at once: a branch starts and ends with no stale text.
void LimpaProgresso(const TVisorFilial& visor)
{
    visor.lblInfo->SetCaption(QString());
    visor.barra->SetProgress(0);
    Application().ProcessMessagesNow();
}

// One branch, from naming it to its messages, on the calling thread.
TFimFilial SeparaFilial(const TPartilhaFiliais& contexto, size_t indice, TRelatorioSeparacao& relatorioFilial)
{
    const QString& filial = kCodigosFiliais[indice];
    const TVisorFilial& visor = contexto.visores[indice];
    TMensagensFilial mensagens(visor.frontEnd ? *visor.frontEnd : contexto.frontEndChamador, filial, contexto.guardaMensagens,
                               contexto.parada);
    TFimFilial fim;
    {
        TFrontEndScope frontEnd(mensagens);
        std::optional<TEncaminhaOuvintes> encaminha;
        std::optional<TOuvinteScope> ouvinteChamador, ouvinteVisor, ouvinteRelatorio;
        if (contexto.ouvintesDoChamador) {
            encaminha.emplace(contexto.ouvintesDoChamador, contexto.guardaOuvintes);
            ouvinteChamador.emplace(*encaminha);
        }
        if (visor.ouvinte)
            ouvinteVisor.emplace(*visor.ouvinte);
        if (contexto.comRelatorio) {
            relatorioFilial.IniciaFilial(filial, contexto.filiais[indice]);
            ouvinteRelatorio.emplace(relatorioFilial);
        }
        // Side by side on the one shared source connection, the memos and photos too long to come within
        // the source's rows are read through an attachment of the branch's own, so that the branches do
        // not wait for each other's reads; and across a slow link, where the rows are read ahead on the
        // source connection while they are written, so that those reads do not wait for the rows'. The
        // branch gives the reader to its source selections.
        std::optional<TLeitorBlobsScope> leitorBlobs;
        if ((contexto.ladoALado && !contexto.origem.Proprias()) || TIBQuery::ReadsAhead(contexto.origem.Origem(indice)))
            leitorBlobs.emplace(contexto.origem.Origem(indice));
        // The branch is named before it is connected, which may take long, with nothing of the one before.
        if (visor.lblFilial)
            visor.lblFilial->SetCaption(QStringLiteral("FILIAL ") + filial);
        LimpaProgresso(visor);
        fim = SeparaNoDestino(contexto, indice, leitorBlobs ? &*leitorBlobs : nullptr);
        LimpaProgresso(visor);
    }
    mensagens.Mostra();
    if (visor.ouvinte)
        visor.ouvinte->FilialEncerrada(filial);
    return fim;
}

} // namespace

std::array<TFimFilial, 4> SeparaFiliais(const TPartilhaFiliais& partilha, std::array<TRelatorioSeparacao, 4>& relatorios)
{
    std::array<TFimFilial, 4> fins{};
    if (partilha.ladoALado) {
        std::vector<std::jthread> trabalhos;  // joined on every path, also when a thread cannot be started
        trabalhos.reserve(fins.size());
        for (size_t i = 0; i < fins.size(); ++i)
            trabalhos.emplace_back([&, i] { fins[i] = SeparaFilial(partilha, i, relatorios[i]); });
        trabalhos.clear();
    } else {
        // A signal stops the run at the branch it reaches: the following ones are not separated.
        for (size_t i = 0; i < fins.size() && (i == 0 || fins[i - 1].sinal == 0); ++i)
            fins[i] = SeparaFilial(partilha, i, relatorios[i]);
    }
    return fins;
}

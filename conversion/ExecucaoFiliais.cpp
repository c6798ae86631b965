#include "ExecucaoFiliais.h"
#include "TabelasFilial.h"

#include "Abort.h"
#include "ClassesConversaoController.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "Login.h"
#include "RelatorioSeparacao.h"
#include "StringList.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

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

// What every branch of one run shares; each branch only reads it, but for the source connection,
// whose own lock and the client library keep the branches apart.
struct TContextoExecucao {
    TIBDatabase& ibdOrigem;
    const TStringList& MParams;
    const QStringList& login;
    const TCaminhosFiliais& filiais;
    const TVisoresFiliais& visores;
    bool comRelatorio;
    const TOuvinteScope* ouvintesDoChamador;  // to forward to from other threads; null when none or same thread
    std::mutex& guardaOuvintes;
    const QString& erroOrigem;  // a source that cannot serve: shown once, every branch fails untouched
};

// How one branch ended.
struct TFimFilial {
    bool separada = false;  // false: the run stopped before this branch
    bool sucesso = false;
    int sinal = 0;  // a signal stopped it (it was undone and its triggers switched on again)
};

// One branch, from connecting its destination to its result, on the calling thread with the branch's
// display installed. Never raises: whatever goes wrong is that branch's failure.
TFimFilial SeparaFilial(const TContextoExecucao& contexto, size_t indice, TRelatorioSeparacao& relatorioFilial)
{
    const QString& filial = kCodigosFiliais[indice];
    const TVisorFilial& visor = contexto.visores[indice];
    TFrontEndScope frontEnd(*visor.frontEnd);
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
    if (!contexto.erroOrigem.isEmpty()) {
        AvisaFilialConcluida(filial, false, contexto.erroOrigem);
        return {true};
    }

    try {
        TIBDatabase ibdTavrelo;
        ibdTavrelo.SetParams(contexto.login);
        TIBTransaction ibtTransacaoTavrelo;
        ibdTavrelo.SetDefaultTransaction(&ibtTransacaoTavrelo);
        // A branch file that another program holds must not stop this branch for good.
        ibtTransacaoTavrelo.SetLockTimeout(TClassesConversaoController::kEsperaBloqueioSegundos);
        try {
            const QString erroConexao =
                TExecucaoSeparacao::FConectaBancoTavrelo(ibdTavrelo, ibtTransacaoTavrelo, contexto.filiais[indice]);
            Application().ProcessMessages();
            if (!erroConexao.isEmpty()) {
                AvisaFilialConcluida(filial, false, erroConexao);
                return {true};
            }
            return {true, TClassesConversaoController().FEfetuaConversao(contexto.MParams, contexto.ibdOrigem, ibdTavrelo, ibtTransacaoTavrelo,
                                                                   *visor.barra, *visor.lblInfo, filial)};
        } catch (const EInterrupcao& interrupcao) {
            // The driver has rolled the branch back and switched its triggers on; a signal between
            // connecting and the driver leaves only the transaction, rolled back with the connection.
            AvisaFilialConcluida(filial, false, interrupcao.Message());
            return {true, false, interrupcao.Sinal()};
        } catch (const EAbort& erro) {
            AvisaFilialConcluida(filial, false, erro.Message());  // already shown
        } catch (const std::exception& erro) {
            // The branch's transaction could not even start; the other branches do not depend on it.
            const QString texto = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(erro);
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(filial, false, texto);
        }
    } catch (const std::exception& erro) {
        // Out of memory and the like, outside the driver: the branch fails, the run goes on.
        const QString texto = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(erro);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(filial, false, texto);
    }
    return {true};
}

} // namespace

TExecucaoFiliais::TExecucaoFiliais(const TVisoresFiliais& visores) : visores_(visores) {}

void TExecucaoFiliais::SetRelatorio(TRelatorioSeparacao* relatorio, const QString& programa)
{
    relatorio_ = relatorio;
    programa_ = programa;
}

TResultadoSeparacao TExecucaoFiliais::Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos,
                                              TModo modo)
{
    TFrontEnd& frontEnd = Application();
    if (const QString aviso = AvisoCaminhoVazio(filiais); !aviso.isEmpty()) {
        frontEnd.MessageDlg(aviso, TMsgDlgType::mtWarning);
        return {};
    }
    const QStringList login = LoginSettings::Load().Params();
    if (!TExecucaoSeparacao::RecusaBancosRepetidos(origem, filiais, login).isEmpty())
        return {};
    // What a dead run left off is put right before this run touches any branch; a run that could
    // not record its triggers does nothing.
    if (!TDiarioTriggers().PreparaExecucao(frontEnd, login))
        return {};
    const TStringList MParams = ListaParametros(grupos);
    if (relatorio_)
        relatorio_->IniciaExecucao(programa_, origem, GruposMarcados(MParams));
    struct Conclui {
        TRelatorioSeparacao* relatorio;
        ~Conclui()
        {
            if (relatorio && !relatorio->Fim().isValid())
                relatorio->ConcluiExecucao();
        }
    } conclui{relatorio_};

    // The source and its one snapshot, for every branch: connected and started before any branch reads.
    TIBDatabase ibdOrigem;
    ibdOrigem.SetParams(login);
    TIBTransaction ibtTransacaoOrigem;
    ibdOrigem.SetDefaultTransaction(&ibtTransacaoOrigem);
    ibdOrigem.SetDatabaseName(origem);
    QString erroOrigem = ErroDaOrigem(ibdOrigem);
    if (erroOrigem.isEmpty()) {
        try {
            if (ibdOrigem.TestConnected())
                ibtTransacaoOrigem.SetActive(true);
        } catch (const std::exception& erro) {
            erroOrigem = QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: ") + MessageOf(erro);
        }
    }
    if (!erroOrigem.isEmpty())
        frontEnd.MessageDlg(erroOrigem, TMsgDlgType::mtError);

    const bool ladoALado = modo == TModo::LadoALado;
    std::mutex guardaOuvintes;
    const TContextoExecucao contexto{ibdOrigem,       MParams, login, filiais, visores_, relatorio_ != nullptr,
                                     ladoALado ? TOuvinteScope::Ouvintes() : nullptr, guardaOuvintes, erroOrigem};
    // Each branch is heard by a report of its own (no lock per fact); they join the run's report in order.
    std::array<TRelatorioSeparacao, 4> relatoriosFiliais;
    std::array<TFimFilial, 4> fins{};
    if (ladoALado) {
        std::vector<std::jthread> trabalhos;  // joined on every path, also when a thread cannot be started
        trabalhos.reserve(filiais.size());
        for (size_t i = 0; i < filiais.size(); ++i)
            trabalhos.emplace_back([&, i] { fins[i] = SeparaFilial(contexto, i, relatoriosFiliais[i]); });
        trabalhos.clear();
    } else {
        // A signal stops the run at the branch it reaches: the following ones are not separated.
        for (size_t i = 0; i < filiais.size() && (i == 0 || fins[i - 1].sinal == 0); ++i)
            fins[i] = SeparaFilial(contexto, i, relatoriosFiliais[i]);
    }

    TResultadoSeparacao resultado;
    resultado.executada = true;
    for (size_t i = 0; i < filiais.size(); ++i) {
        if (fins[i].sinal != 0) {
            resultado.sinal = fins[i].sinal;
            resultado.filiaisInterrompidas << kCodigosFiliais[i];
        }
        if (fins[i].separada && !fins[i].sucesso)
            resultado.filiaisComErro << kCodigosFiliais[i];
        if (relatorio_ && !fins[i].separada)
            relatorio_->FilialNaoAlcancada(kCodigosFiliais[i], filiais[i]);  // the run stopped before it
        else if (relatorio_)
            for (const TRelatorioSeparacao::TFilial& filial : relatoriosFiliais[i].Filiais())
                relatorio_->AcrescentaFilial(filial);
    }
    // Interrupted: no closing message; the report says so.
    if (resultado.sinal != 0) {
        if (relatorio_) {
            relatorio_->MarcaInterrompida();
            relatorio_->ConcluiExecucao();
        }
        return resultado;
    }
    // The run ends before its last message, as in the other runs.
    if (relatorio_)
        relatorio_->ConcluiExecucao();
    if (resultado.filiaisComErro.isEmpty())
        frontEnd.MessageDlg(QStringLiteral("Conversão concluída com sucesso!"), TMsgDlgType::mtInformation);
    else
        frontEnd.MessageDlg(QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(resultado.filiaisComErro.join(QStringLiteral(", "))),
                            TMsgDlgType::mtError);
    return resultado;
}

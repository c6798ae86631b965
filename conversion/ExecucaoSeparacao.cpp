#include "ExecucaoSeparacao.h"

#include "Abort.h"
#include "ClassesConversaoController.h"
#include "DiarioTriggers.h"
#include "RetencaoFilial.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InstantaneosIguais.h"
#include "Interrupcao.h"
#include "LeitorBlobs.h"
#include "Login.h"
#include "MesmoBanco.h"
#include "RelatorioSeparacao.h"
#include "StringList.h"
#include "TabelasFilial.h"

#include <QDateTime>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

TStringList ListaParametros(const TGruposSeparacao& grupos)
{
    TStringList MParams;
    for (const TGrupoSeparacao& grupo : kGrupos)
        MParams.Add(grupo.chave);
    MParams.Add(QStringLiteral("CAMINHO BD DESTINO"));
    MParams.Add(QStringLiteral("CAMINHO BD ORIGEM"));
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (grupos.*grupo.marcado)
            MParams.SetValues(grupo.chave, QStringLiteral("S"));
    if (grupos.semCopia)
        MParams.SetValues(QStringLiteral("SEMCOPIA"), QStringLiteral("S"));
    if (grupos.copiasGuardadas != TGruposSeparacao{}.copiasGuardadas)
        MParams.SetValues(QStringLiteral("COPIASGUARDADAS"), QString::number(grupos.copiasGuardadas));
    return MParams;
}

QStringList GruposMarcados(const TStringList& MParams)
{
    QStringList marcados;
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (Marcado(MParams, grupo))
            marcados << grupo.chave;
    return marcados;
}

QString AvisoCaminhoVazio(const TCaminhosFiliais& caminhos)
{
    for (size_t i = 0; i < caminhos.size(); ++i)
        if (caminhos[i].isEmpty())
            return QStringLiteral("O caminho do banco de dados da Filial %1 está vazio!").arg(kCodigosFiliais[i]);
    return {};
}

QString PrefixoFilial(const QString& filial)
{
    return QStringLiteral("Filial ") + filial + QStringLiteral(": ");
}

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

// What every branch of one run shares; each branch only reads it, but for the source connection,
// whose own lock and the client library keep the branches apart.
struct TPartilhaFiliais {
    // Each branch's source connection: the one shared connection four times, or, side by side, a
    // connection of each branch's own whose snapshot was proven to see what the others see.
    std::array<TIBDatabase*, 4> origens;
    bool origensProprias;
    const TStringList& MParams;
    const QStringList& login;
    const TCaminhosFiliais& filiais;
    const TVisoresFiliais& visores;
    TFrontEnd& frontEndChamador;  // for the displays that have none of their own
    bool comRelatorio;
    const TOuvinteScope* ouvintesDoChamador;  // to forward to from other threads; null when none or same thread
    std::mutex& guardaOuvintes;
    std::mutex& guardaMensagens;
    const QString& erroOrigem;  // a source that cannot serve: shown once, every branch fails untouched
    bool ladoALado;             // the branches run side by side, each on a thread of its own
    const TContextoExecucao& execucao;  // the caller's: link profile, waits
    const interrupcao::TParadaExecucao& parada;
};

// A source connection of a branch's own, with its snapshot.
struct TOrigemPropria {
    TIBDatabase banco;
    TIBTransaction transacao;
};

// The connections of branches 01 to 03 opened like the shared one (branch 00 keeps it) and the four
// snapshots started and proven to see one state. False, with the three connections let go and no
// snapshot running, when any of it could not be had: the branches then share the one connection, as
// they do one at a time (whose own error, if it has one, starting its snapshot then shows).
bool IniciaOrigensProprias(TIBDatabase& ibdOrigem, std::array<std::optional<TOrigemPropria>, 3>& proprias,
                           const interrupcao::TParadaExecucao& parada)
{
    std::vector<TIBTransaction*> transacoes{ibdOrigem.DefaultTransaction()};
    try {
        for (auto& propria : proprias) {
            propria.emplace();
            propria->banco.SetParams(ibdOrigem.Params());
            PreparaConexao(propria->banco, ibdOrigem.PerfilLigacao(), &parada);
            propria->banco.SetDefaultTransaction(&propria->transacao);
            propria->banco.SetDatabaseName(ibdOrigem.DatabaseName());
            propria->banco.Open();
            transacoes.push_back(&propria->transacao);
        }
    } catch (const std::exception&) {
        // A server that refuses more connections (a limit of its own) still serves the shared one.
        for (auto& propria : proprias)
            propria.reset();
        return false;
    }
    try {
        // Three tries: a busy company database commits all the time.
        if (IniciaInstantaneosIguais(transacoes, 3)) {
            // The four see one state: on the embedded engine a selection every branch makes (the
            // clients', the suppliers') is read once, on the connection of the branch that opens it
            // first, and the others take its rows. Through a server each branch reads its own, ahead
            // of its writes across a slow link, rather than wait for another's reading.
            for (TIBTransaction* transacao : transacoes) {
                if (ibdOrigem.Remote())
                    transacao->SetSharesSelections(false);
                else if (transacao != transacoes.front())
                    transacao->ShareSelectionsWith(*transacoes.front());
            }
            return true;
        }
    } catch (const std::exception&) {
        // None of the snapshots runs now.
    }
    for (auto& propria : proprias)
        propria.reset();
    return false;
}

// How one branch ended.
struct TFimFilial {
    bool separada = false;  // false: the run stopped before this branch
    bool sucesso = false;
    int sinal = 0;  // a signal stopped it (it was undone and its triggers switched on again)
};

QString ErroDaConversao(const std::exception& erro)
{
    return QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(erro);
}

// The branch's destination, connected, separated and let go, on the calling thread with the branch's
// front end installed. Never raises: whatever goes wrong is that branch's failure.
TFimFilial SeparaNoDestino(const TPartilhaFiliais& contexto, size_t indice)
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
                TExecucaoSeparacao::FConectaBancoTavrelo(ibdTavrelo, ibtTransacaoTavrelo, contexto.filiais[indice]);
            Application().ProcessMessagesNow();
            if (!erroConexao.isEmpty()) {
                AvisaFilialConcluida(filial, false, erroConexao);
                return {true};
            }
            return {true, TClassesConversaoController().FEfetuaConversao(contexto.MParams, *contexto.origens[indice], ibdTavrelo,
                                                                         ibtTransacaoTavrelo, *visor.barra, *visor.lblInfo, filial,
                                                                         contexto.execucao.esperas.retencaoSegundos)};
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
        // source connection while they are written, so that those reads do not wait for the rows'.
        std::optional<TLeitorBlobsScope> leitorBlobs;
        if ((contexto.ladoALado && !contexto.origensProprias) || TIBQuery::ReadsAhead(*contexto.origens[indice]))
            leitorBlobs.emplace(*contexto.origens[indice]);
        // The branch is named before it is connected, which may take long, with nothing of the one before.
        if (visor.lblFilial)
            visor.lblFilial->SetCaption(QStringLiteral("FILIAL ") + filial);
        LimpaProgresso(visor);
        fim = SeparaNoDestino(contexto, indice);
        LimpaProgresso(visor);
    }
    mensagens.Mostra();
    if (visor.ouvinte)
        visor.ouvinte->FilialEncerrada(filial);
    return fim;
}

} // namespace

TExecucaoSeparacao::TExecucaoSeparacao(const TVisoresFiliais& visores, TModo modo) : visores_(visores), modo_(modo) {}

TExecucaoSeparacao::TExecucaoSeparacao(TGauge& Barra, TLabel& lblInfo, TLabel& lblFilial)
    : TExecucaoSeparacao(TVisoresFiliais{TVisorFilial{nullptr, &Barra, &lblInfo, &lblFilial, nullptr},
                                         TVisorFilial{nullptr, &Barra, &lblInfo, &lblFilial, nullptr},
                                         TVisorFilial{nullptr, &Barra, &lblInfo, &lblFilial, nullptr},
                                         TVisorFilial{nullptr, &Barra, &lblInfo, &lblFilial, nullptr}},
                         TModo::Sequencial)
{
}

void TExecucaoSeparacao::SetRelatorio(TRelatorioSeparacao* relatorio, const QString& programa)
{
    relatorio_ = relatorio;
    programa_ = programa;
}

QString TExecucaoSeparacao::FConectaBancoTavrelo(TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo, const QString& MCaminho)
{
    try {
        ibtTransacaoTavrelo.SetActive(false);
        ibdTavrelo.SetConnected(false);
        ibdTavrelo.SetDatabaseName(MCaminho);
        ibdTavrelo.SetConnected(true);
        if (!ibdTavrelo.TestConnected())
            throw EDatabaseError(QStringLiteral("O banco de dados não respondeu."));
        ibtTransacaoTavrelo.SetActive(true);
        return {};
    } catch (const std::exception& erro) {
        // Nothing of this branch may be written on a half-made connection.
        ibdTavrelo.SetConnected(false);
        // Closed by another run for the length of its load: said as such, naming it when it can.
        const auto* erroBanco = dynamic_cast<const EDatabaseError*>(&erro);
        const QString texto = erroBanco && erroBanco->IsShutdown()
                                  ? TextoFilialFechada(MCaminho)
                                  : QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: ") + MessageOf(erro);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        return texto;
    }
}

QString TExecucaoSeparacao::RecusaBancosRepetidos(const QString& origem, const TCaminhosFiliais& filiais, const QStringList& parametrosConexao,
                                                  const std::vector<TArquivoGravado>& gravados)
{
    QString conflito = ConflitoDeBancos(origem, filiais, gravados, parametrosConexao);
    if (!conflito.isEmpty()) {
        conflito += QStringLiteral(" A separação não foi feita: nada foi gravado.");
        Application().MessageDlg(conflito, TMsgDlgType::mtError);
    }
    return conflito;
}

TResultadoSeparacao TExecucaoSeparacao::Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos)
{
    TFrontEnd& frontEnd = Application();
    resumo_.clear();
    // The run's duration counts its checks below: the operator waits for them too.
    const QDateTime inicio = QDateTime::currentDateTimeUtc();
    if (const QString aviso = AvisoCaminhoVazio(filiais); !aviso.isEmpty()) {
        frontEnd.MessageDlg(aviso, TMsgDlgType::mtWarning);
        return {};
    }
    const QStringList login = contexto_.ParametrosLogin();
    // The run's stop: the caller's, or one of its own that only signals request.
    std::optional<interrupcao::TParadaExecucao> paradaPropria;
    const interrupcao::TParadaExecucao& parada = contexto_.parada ? *contexto_.parada : paradaPropria.emplace();
    // The check connects to server databases itself, with the configured login.
    std::vector<TArquivoGravado> gravados = gravados_;
    if (relatorio_ && !log_.isEmpty())
        gravados.push_back({QStringLiteral("o registro das separações"), log_});
    if (!RecusaBancosRepetidos(origem, filiais, login, gravados).isEmpty())
        return {};
    // What a dead run left off is put right before this run touches any branch, logging in as the
    // run's branches do; a run that could not record its triggers does nothing.
    if (!TDiarioTriggers().PreparaExecucao(frontEnd, login))
        return {};
    // Nor does a run that could not keep its log (support's account of what a run did).
    if (relatorio_ && !log_.isEmpty())
        if (const QString erro = TRelatorioSeparacao::ErroDoLog(log_); !erro.isEmpty()) {
            frontEnd.MessageDlg(erro + QStringLiteral(" A separação não foi feita: nada foi gravado."), TMsgDlgType::mtError);
            return {};
        }
    const TStringList MParams = ListaParametros(grupos);
    if (relatorio_)
        relatorio_->IniciaExecucao(programa_, origem, GruposMarcados(MParams), inicio);
    // On every way out: no branch named, the report closed.
    struct Conclui {
        TRelatorioSeparacao* relatorio;
        const TVisoresFiliais& visores;
        ~Conclui()
        {
            for (const TVisorFilial& visor : visores)
                if (visor.lblFilial)
                    visor.lblFilial->SetCaption(QString());
            if (relatorio && !relatorio->Fim().isValid())
                relatorio->ConcluiExecucao();
        }
    } conclui{relatorio_, visores_};

    // The source and its one snapshot, for every branch: connected and started when the run starts,
    // ended when its branches are done, so that each run reads the source as it is then and nothing
    // holds the source's old state (its garbage) between runs.
    std::optional<TIBDatabase> ibdOrigem(std::in_place);
    ibdOrigem->SetParams(login);
    PreparaConexao(*ibdOrigem, contexto_.perfil, &parada);
    std::optional<TIBTransaction> ibtTransacaoOrigem(std::in_place);
    // A snapshot that reads only: the run never writes to the company's database.
    ibtTransacaoOrigem->SetIsolation(TIBTransaction::TIsolation::Snapshot);
    ibtTransacaoOrigem->SetReadOnly(true);
    ibdOrigem->SetDefaultTransaction(&*ibtTransacaoOrigem);
    ibdOrigem->SetDatabaseName(origem);
    QString erroOrigem = ErroDaOrigem(*ibdOrigem);
    const bool ladoALado = modo_ == TModo::LadoALado;
    // Side by side, each branch reads the source on a connection of its own (the client library lets
    // one request through a connection at a time: on the shared one the branches wait for each other,
    // on the embedded engine as through a server), when their snapshots are proven to see one state;
    // otherwise all share the one.
    std::array<std::optional<TOrigemPropria>, 3> proprias;
    bool origensProprias = false;
    if (erroOrigem.isEmpty()) {
        try {
            if (ibdOrigem->TestConnected()) {
                if (ladoALado && !contexto_.instantaneoUnico)
                    origensProprias = IniciaOrigensProprias(*ibdOrigem, proprias, parada);
                if (!origensProprias)
                    ibtTransacaoOrigem->SetActive(true);
            }
        } catch (const std::exception& erro) {
            erroOrigem = QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: ") + MessageOf(erro);
        }
    }
    if (!erroOrigem.isEmpty())
        frontEnd.MessageDlg(erroOrigem, TMsgDlgType::mtError);
    std::array<TIBDatabase*, 4> origens{&*ibdOrigem, &*ibdOrigem, &*ibdOrigem, &*ibdOrigem};
    if (origensProprias)
        for (size_t i = 0; i < proprias.size(); ++i)
            origens[i + 1] = &proprias[i]->banco;

    std::mutex guardaOuvintes, guardaMensagens;
    const TPartilhaFiliais contexto{origens,
                                     origensProprias,
                                     MParams,
                                     login,
                                     filiais,
                                     visores_,
                                     frontEnd,
                                     relatorio_ != nullptr,
                                     ladoALado ? TOuvinteScope::Ouvintes() : nullptr,
                                     guardaOuvintes,
                                     guardaMensagens,
                                     erroOrigem,
                                     ladoALado,
                                     contexto_,
                                     parada};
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
    // The source's snapshot ends with the branches; the run's last message holds nothing open.
    ibtTransacaoOrigem.reset();  // rolled back: it wrote nothing
    ibdOrigem.reset();
    for (auto& propria : proprias)
        propria.reset();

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
            // What each branch had become is support's account too.
            if (!log_.isEmpty()) {
                try {
                    relatorio_->AcrescentaAoLog(log_);
                } catch (const std::exception& erro) {
                    frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtWarning);
                }
            }
        }
        return resultado;
    }

    // The run ends before its last message: a box may wait a long time for the operator.
    QString mensagem = resultado.filiaisComErro.isEmpty()
                           ? QStringLiteral("Conversão concluída com sucesso!")
                           : QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(resultado.filiaisComErro.join(QStringLiteral(", ")));
    if (relatorio_) {
        relatorio_->ConcluiExecucao();
        QStringList resumo{mensagem};
        resumo << relatorio_->Resumo();
        if (!log_.isEmpty()) {
            try {
                relatorio_->AcrescentaAoLog(log_);
                resumo << QStringLiteral("Registro da separação: ") + log_;
            } catch (const std::exception& erro) {
                // One line of its own under the result: the error's own lines joined.
                QString linha = MessageOf(erro);
                linha.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
                mensagem += u'\r' + linha;
                resumo << linha;
            }
        }
        resumo_ = resumo.join(u'\r');
    }
    for (const TVisorFilial& visor : visores_)
        if (visor.lblFilial)
            visor.lblFilial->SetCaption(QString());
    frontEnd.MessageDlg(mensagem, resultado.filiaisComErro.isEmpty() ? TMsgDlgType::mtInformation : TMsgDlgType::mtError);
    return resultado;
}

TFiliaisAposParada FiliaisAposParada(const TResultadoSeparacao& resultado, const TRelatorioSeparacao& relatorio)
{
    TFiliaisAposParada f;
    for (const TRelatorioSeparacao::TFilial& filial : relatorio.Filiais()) {
        if (!filial.alcancada)
            f.naoAlcancadas << filial.codigo;
        else if (filial.concluida && filial.sucesso)
            f.separadas << filial.codigo;
        else if (!resultado.filiaisInterrompidas.contains(filial.codigo))
            f.comErro << filial.codigo;
    }
    return f;
}

#include "ExecucaoSeparacao.h"

#include "DiarioTriggers.h"
#include "FilialExecucao.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "MesmoBanco.h"
#include "OrigemExecucao.h"
#include "RelatorioSeparacao.h"
#include "RetencaoFilial.h"
#include "StringList.h"

#include <QDateTime>

#include <optional>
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

QString TExecucaoSeparacao::FConectaBancoTavrelo(TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo, const QString& MCaminho,
                                                 const QString& pastaDiario)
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
                                  ? TextoFilialFechada(MCaminho, pastaDiario)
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

bool TExecucaoSeparacao::Recusada(const QString& origem, const TCaminhosFiliais& filiais, const QStringList& login, TFrontEnd& frontEnd)
{
    if (const QString aviso = AvisoCaminhoVazio(filiais); !aviso.isEmpty()) {
        frontEnd.MessageDlg(aviso, TMsgDlgType::mtWarning);
        return true;
    }
    // The check connects to server databases itself, with the configured login.
    std::vector<TArquivoGravado> gravados = gravados_;
    if (relatorio_ && !log_.isEmpty())
        gravados.push_back({QStringLiteral("o registro das separações"), log_});
    if (!RecusaBancosRepetidos(origem, filiais, login, gravados).isEmpty())
        return true;
    // What a dead run left off is put right before this run touches any branch, logging in as the
    // run's branches do; a run that could not record its triggers does nothing.
    if (!TDiarioTriggers(contexto_.pastaDiario).PreparaExecucao(frontEnd, login))
        return true;
    // Nor does a run that could not keep its log (support's account of what a run did).
    if (relatorio_ && !log_.isEmpty())
        if (const QString erro = TRelatorioSeparacao::ErroDoLog(log_); !erro.isEmpty()) {
            frontEnd.MessageDlg(erro + QStringLiteral(" A separação não foi feita: nada foi gravado."), TMsgDlgType::mtError);
            return true;
        }
    return false;
}

TResultadoSeparacao TExecucaoSeparacao::Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos)
{
    TFrontEnd& frontEnd = Application();
    resumo_.clear();
    // The run's duration counts its checks below: the operator waits for them too.
    const QDateTime inicio = QDateTime::currentDateTimeUtc();
    const QStringList login = contexto_.ParametrosLogin();
    if (Recusada(origem, filiais, login, frontEnd))
        return {};
    // The run's stop: the caller's, or one of its own that only signals request.
    std::optional<interrupcao::TParadaExecucao> paradaPropria;
    const interrupcao::TParadaExecucao& parada = contexto_.parada ? *contexto_.parada : paradaPropria.emplace();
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

    const bool ladoALado = modo_ == TModo::LadoALado;
    // Each branch is heard by a report of its own (no lock per fact); they join the run's report in order.
    std::array<TRelatorioSeparacao, 4> relatoriosFiliais;
    std::array<TFimFilial, 4> fins{};
    {
        // Side by side, each branch reads the source on a connection of its own (the client library lets
        // one request through a connection at a time: on the shared one the branches wait for each other,
        // on the embedded engine as through a server), when their snapshots are proven to see one state;
        // otherwise all share the one. The source's snapshot ends with the branches: the run's last
        // message holds nothing open.
        TOrigemExecucao fonte(origem, login, contexto_.perfil, parada);
        const QString erroOrigem = fonte.Abre(ladoALado && !contexto_.instantaneoUnico, contexto_.resumoInstantaneos, contexto_.ganchoInstantaneos);
        if (!erroOrigem.isEmpty())
            frontEnd.MessageDlg(erroOrigem, TMsgDlgType::mtError);
        const TPartilhaFiliais partilha{fonte,
                                        MParams,
                                        login,
                                        filiais,
                                        visores_,
                                        frontEnd,
                                        relatorio_ != nullptr,
                                        ladoALado ? TOuvinteScope::Ouvintes() : nullptr,
                                        erroOrigem,
                                        ladoALado,
                                        contexto_,
                                        parada};
        fins = SeparaFiliais(partilha, relatoriosFiliais);
    }
    return Conclusao(fins, relatoriosFiliais, filiais, frontEnd);
}

TResultadoSeparacao TExecucaoSeparacao::Conclusao(const std::array<TFimFilial, 4>& fins, std::array<TRelatorioSeparacao, 4>& relatoriosFiliais,
                                                  const TCaminhosFiliais& filiais, TFrontEnd& frontEnd)
{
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

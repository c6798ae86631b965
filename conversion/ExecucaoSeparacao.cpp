#include "ExecucaoSeparacao.h"

#include "Abort.h"
#include "ClassesConversaoController.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "Login.h"
#include "MesmoBanco.h"
#include "RelatorioSeparacao.h"
#include "StringList.h"
#include "TabelasFilial.h"

#include <optional>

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

TExecucaoSeparacao::TExecucaoSeparacao(TGauge& Barra, TLabel& lblInfo, TLabel& lblFilial)
    : barra_(Barra), lblInfo_(lblInfo), lblFilial_(lblFilial)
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
        const QString texto = QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: ") + MessageOf(erro);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        return texto;
    }
}

void TExecucaoSeparacao::LimpaProgresso()
{
    lblInfo_.SetCaption(QString());
    barra_.SetProgress(0);
    Application().ProcessMessagesNow();
}

TResultadoSeparacao TExecucaoSeparacao::Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos)
{
    if (const QString aviso = AvisoCaminhoVazio(filiais); !aviso.isEmpty()) {
        Application().MessageDlg(aviso, TMsgDlgType::mtWarning);
        return {};
    }
    const QStringList login = LoginSettings::Load().Params();
    // The check connects to server databases itself, with the configured login.
    if (!RecusaBancosRepetidos(origem, filiais, login).isEmpty())
        return {};
    TIBDatabase ibdOrigem;
    ibdOrigem.SetParams(login);
    TIBTransaction ibtTransacaoOrigem;
    ibdOrigem.SetDefaultTransaction(&ibtTransacaoOrigem);
    TIBDatabase ibdTavrelo;
    ibdTavrelo.SetParams(login);
    TIBTransaction ibtTransacaoTavrelo;
    ibdTavrelo.SetDefaultTransaction(&ibtTransacaoTavrelo);
    // A branch file that another program holds must not stop a run for good.
    ibtTransacaoTavrelo.SetLockTimeout(TClassesConversaoController::kEsperaBloqueioSegundos);

    // The run connects the source once, and says so once when it cannot.
    ibdOrigem.SetDatabaseName(origem);
    return ExecutaVerificada(ibdOrigem, ibdTavrelo, ibtTransacaoTavrelo, filiais, ListaParametros(grupos));
}

QString TExecucaoSeparacao::RecusaBancosRepetidos(const QString& origem, const TCaminhosFiliais& filiais, const QStringList& parametrosConexao)
{
    QString conflito = ConflitoDeBancos(origem, filiais, true, parametrosConexao);
    if (!conflito.isEmpty()) {
        conflito += QStringLiteral(" A separação não foi feita: nada foi gravado.");
        Application().MessageDlg(conflito, TMsgDlgType::mtError);
    }
    return conflito;
}

TResultadoSeparacao TExecucaoSeparacao::Executa(TIBDatabase& ibdOrigem, TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo,
                                                const TCaminhosFiliais& filiais, const TStringList& MParams)
{
    if (const QString aviso = AvisoCaminhoVazio(filiais); !aviso.isEmpty()) {
        Application().MessageDlg(aviso, TMsgDlgType::mtWarning);
        return {};
    }
    // The caller's destination carries the login its connections use.
    if (!RecusaBancosRepetidos(ibdOrigem.DatabaseName(), filiais, ibdTavrelo.Params()).isEmpty())
        return {};
    return ExecutaVerificada(ibdOrigem, ibdTavrelo, ibtTransacaoTavrelo, filiais, MParams);
}

TResultadoSeparacao TExecucaoSeparacao::ExecutaVerificada(TIBDatabase& ibdOrigem, TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo,
                                                          const TCaminhosFiliais& filiais, const TStringList& MParams)
{
    // What a dead run left off is put right before this run touches any branch, logging in as the
    // run's branches do; a run that could not record its triggers does nothing.
    if (!TDiarioTriggers().PreparaExecucao(Application(), ibdTavrelo.Params()))
        return {};
    // Nor does a run that could not keep its log (support's account of what a run did).
    if (relatorio_ && !log_.isEmpty())
        if (const QString erro = TRelatorioSeparacao::ErroDoLog(log_); !erro.isEmpty()) {
            Application().MessageDlg(erro + QStringLiteral(" A separação não foi feita: nada foi gravado."), TMsgDlgType::mtError);
            return {};
        }
    // The report hears the run's facts beside any listener the caller has installed.
    std::optional<TOuvinteScope> ouvinteRelatorio;
    if (relatorio_) {
        relatorio_->IniciaExecucao(programa_, ibdOrigem.DatabaseName(), GruposMarcados(MParams));
        ouvinteRelatorio.emplace(*relatorio_);
    }
    TFrontEnd& frontEnd = Application();
    struct Restaura {
        TLabel& lblFilial;
        TRelatorioSeparacao* relatorio;
        ~Restaura()
        {
            lblFilial.SetCaption(QString());
            if (relatorio && !relatorio->Fim().isValid())
                relatorio->ConcluiExecucao();
        }
    } restaura{lblFilial_, relatorio_};

    TResultadoSeparacao resultado;
    resultado.executada = true;
    // A source that cannot serve is shown once; no branch is touched, and each fails with its text.
    const QString erroOrigem = ErroDaOrigem(ibdOrigem);
    if (!erroOrigem.isEmpty())
        frontEnd.MessageDlg(erroOrigem, TMsgDlgType::mtError);
    TClassesConversaoController ClasseConversaoController;
    for (size_t i = 0; i < filiais.size(); ++i) {
        const QString& filial = kCodigosFiliais[i];
        if (relatorio_)
            relatorio_->IniciaFilial(filial, filiais[i]);
        // Nothing of the previous branch stays on show while this one connects and starts.
        LimpaProgresso();
        if (!erroOrigem.isEmpty()) {
            AvisaFilialConcluida(filial, false, erroOrigem);
            resultado.filiaisComErro << filial;
            continue;
        }
        bool sucesso = false;
        try {
            const QString erroConexao = FConectaBancoTavrelo(ibdTavrelo, ibtTransacaoTavrelo, filiais[i]);
            lblFilial_.SetCaption(QStringLiteral("FILIAL ") + filial);
            frontEnd.ProcessMessagesNow();
            if (!erroConexao.isEmpty()) {
                AvisaFilialConcluida(filial, false, erroConexao);
            } else {
                try {
                    sucesso = ClasseConversaoController.FEfetuaConversao(MParams, ibdOrigem, ibdTavrelo, ibtTransacaoTavrelo, barra_,
                                                                         lblInfo_, filial);
                } catch (const EInterrupcao&) {
                    throw;
                } catch (const EAbort& erro) {
                    AvisaFilialConcluida(filial, false, erro.Message());  // already shown
                } catch (const std::exception& erro) {
                    // The branch's transaction could not even start; the other branches do not depend on it.
                    const QString texto = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(erro);
                    frontEnd.MessageDlg(texto, TMsgDlgType::mtError);
                    AvisaFilialConcluida(filial, false, texto);
                }
            }
        } catch (const EInterrupcao& interrupcao) {
            // The branch has been rolled back and its triggers switched on; the run stops here.
            try {
                ibtTransacaoTavrelo.SetActive(false);  // a signal between connecting and the driver
            } catch (const std::exception& erro) {
                frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
            }
            AvisaFilialConcluida(filial, false, interrupcao.Message());
            resultado.filiaisComErro << filial;
            resultado.filiaisInterrompidas << filial;
            resultado.sinal = interrupcao.Sinal();
            if (relatorio_) {
                relatorio_->MarcaInterrompida();
                relatorio_->ConcluiExecucao();
            }
            return resultado;
        }
        if (!sucesso)
            resultado.filiaisComErro << filial;
        LimpaProgresso();
    }

    // The run ends before its last message: a box may wait a long time for the operator.
    QString mensagem = resultado.filiaisComErro.isEmpty()
                           ? QStringLiteral("Conversão concluída com sucesso!")
                           : QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(resultado.filiaisComErro.join(QStringLiteral(", ")));
    if (relatorio_) {
        relatorio_->ConcluiExecucao();
        if (!log_.isEmpty()) {
            try {
                relatorio_->AcrescentaAoLog(log_);
            } catch (const std::exception& erro) {
                // One line of its own under the result: the error's own lines joined.
                QString linha = MessageOf(erro);
                linha.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
                mensagem += u'\r' + linha;
            }
        }
    }
    frontEnd.MessageDlg(mensagem, resultado.filiaisComErro.isEmpty() ? TMsgDlgType::mtInformation : TMsgDlgType::mtError);
    return resultado;
}

void NomeiaFusoHorarioLocal()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

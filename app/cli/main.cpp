// velmora-cli: the separation of the "Separar" button without a window, for scripts and machines
// with no display. The four branches are written at once (--sequencial: one at a time). Messages go
// to standard error, one line each, a branch's naming it; the exit status tells the result.
#include "../ContextoDoAmbiente.h"
#include "ArgumentosCli.h"
#include "ClassesConversaoController.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "CopiaFilial.h"
#include "ClienteFirebird.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "ExecucaoSeparacao.h"
#include "FrontEnd.h"
#include "Interrupcao.h"
#include "LinhaProgresso.h"
#include "Login.h"
#include "MesmoBanco.h"
#include "PermissaoConfiguracao.h"
#include "PreviaSeparacao.h"
#include "RelatorioSeparacao.h"
#include "TerminalCli.h"
#include "TextoTerminal.h"
#include "VerificacaoSeparacao.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QStringList>

#include <array>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kSaidaSucesso = 0;
constexpr int kSaidaFilialComErro = 1;
constexpr int kSaidaArgumentos = 2;

// "1 linha", "2 linhas".
QString Linhas(qint64 n, const QString& depois = {})
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" linha") : QStringLiteral(" linhas")) + depois;
}

void MostraPrevia(const TPreviaSeparacao& previa)
{
    for (const TPreviaFilial& filial : previa.filiais) {
        EscreveSaida(QStringLiteral("Filial %1: %2\n").arg(filial.filial, EscapaControles(filial.destino)));
        if (!filial.alcancada) {
            EscreveSaida(QStringLiteral("  não lida (prévia interrompida)\n"));
            continue;
        }
        if (!filial.erro.isEmpty()) {
            EscreveSaida(QStringLiteral("  não lida\n"));
            continue;
        }
        EscreveSaida(QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("TABELA"), -16).arg(QStringLiteral("AGORA"), 12).arg(QStringLiteral("DEPOIS"), 12));
        qint64 somenteNaFilial = 0;
        for (const TPreviaTabela& t : filial.tabelas) {
            EscreveSaida(QStringLiteral("  %1 %2 %3\n").arg(t.tabela, -16).arg(t.atuais, 12).arg(t.depois, 12));
            for (const TDiferencaEsquema& falha : t.falhas) {
                EscreveSaida(QStringLiteral("    a separação falharia aqui: ") + falha.Texto() + u'\n');
                // Why: how the values would change, or what the source holds that does not fit.
                if (!falha.motivo.isEmpty())
                    EscreveSaida(QStringLiteral("      ") + EscapaControles(falha.motivo) + u'\n');
            }
            // What the separation would lose here: the rows it would not write back, a few shown.
            if (t.somenteNaFilial > 0) {
                EscreveSaida(QStringLiteral("    %1 só na filial (a separação não as grava de volta)\n").arg(Linhas(t.somenteNaFilial)));
                for (const QString& linha : t.exemplos)
                    EscreveSaida(QStringLiteral("      só na filial: ") + EscapaControles(linha) + u'\n');
            }
            somenteNaFilial += t.somenteNaFilial;
        }
        if (!filial.interrompida)
            EscreveSaida(QStringLiteral("  só na filial, que a separação não grava de volta: %1\n").arg(Linhas(somenteNaFilial)));
        if (filial.interrompida)
            EscreveSaida(QStringLiteral("  interrompida: as outras tabelas não foram lidas\n"));
    }
}

void MostraVerificacao(const TVerificacaoSeparacao& verificacao)
{
    for (const TVerificacaoFilial& filial : verificacao.filiais) {
        const QString estado = !filial.alcancada       ? QStringLiteral("não verificada (verificação interrompida)")
                               : filial.interrompida  ? QStringLiteral("verificação interrompida")
                               : !filial.erro.isEmpty() ? QStringLiteral("não verificada")
                               : filial.Confere()     ? QStringLiteral("confere")
                                                      : QStringLiteral("DIFERE");
        EscreveSaida(QStringLiteral("Filial %1: %2: %3\n").arg(filial.filial, EscapaControles(filial.destino), estado));
        for (const TVerificacaoTabela& t : filial.tabelas) {
            if (t.confere) {
                EscreveSaida(QStringLiteral("  %1 confere (%2)\n").arg(t.tabela, -16).arg(Linhas(t.naFilial)));
                continue;
            }
            for (const TDiferencaEsquema& diferenca : t.esquema)
                EscreveSaida(QStringLiteral("  %1 DIFERE: %2\n").arg(t.tabela, -16).arg(diferenca.Texto()));
            if (t.faltando + t.sobrando > 0 || t.esquema.empty())
                EscreveSaida(QStringLiteral("  %1 DIFERE: %2, %3 na filial; %4 faltando, %5 sobrando\n")
                                 .arg(t.tabela, -16)
                                 .arg(Linhas(t.esperadas, t.esperadas == 1 ? QStringLiteral(" esperada") : QStringLiteral(" esperadas")))
                                 .arg(t.naFilial)
                                 .arg(t.faltando)
                                 .arg(t.sobrando));
            // Row values come from the data: any control character in them is shown escaped.
            for (const QString& linha : t.somenteEsperadas)
                EscreveSaida(QStringLiteral("    falta na filial: ") + EscapaControles(linha) + u'\n');
            for (const QString& linha : t.somenteNaFilial)
                EscreveSaida(QStringLiteral("    sobra na filial: ") + EscapaControles(linha) + u'\n');
        }
    }
}

// Writes a report document; a failure is shown and makes the exit status 1 (unless it is already a
// signal's).
void GravaRelatorio(const std::optional<QString>& caminho, const QJsonObject& documento, TFrontEnd& frontEnd, int& saida)
{
    if (!caminho)
        return;
    try {
        GravaDocumentoJson(*caminho, documento);
    } catch (const std::exception& erro) {
        frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
        if (saida < 128)
            saida = kSaidaFilialComErro;
    }
}

// The preview or the verification alone: they read and write nothing, so neither puts right what a
// dead run left in the journal of triggers (that writes to a branch). A signal stops them at the next
// row; what was read until then is shown and reported, marked as interrupted.
int SomenteLeitura(const TArgumentosCli& argumentos, TTerminal& terminal, TFrontEnd& frontEnd)
{
    int sinal = 0;
    int saida = kSaidaSucesso;
    QJsonObject documento;
    if (argumentos.previa) {
        TLeituraTerminal leitura(terminal, QStringLiteral("PREVIA"), QStringLiteral("lida"));
        const TPreviaSeparacao previa = FazPrevia(argumentos.origem, argumentos.filiais, argumentos.grupos, LoginDoAmbiente().Params(), std::ref(leitura));
        terminal.LimpaProgresso();
        MostraPrevia(previa);
        saida = previa.Sucesso() ? kSaidaSucesso : kSaidaFilialComErro;
        sinal = previa.sinal;
        documento = previa.ParaJson(QStringLiteral("velmora-cli"));
    } else {
        TLeituraTerminal leitura(terminal, QStringLiteral("VERIFICACAO"), QStringLiteral("verificada"));
        const TVerificacaoSeparacao verificacao =
            Verifica(argumentos.origem, argumentos.filiais, argumentos.grupos, LoginDoAmbiente().Params(), {true, true, true, true},
                     std::ref(leitura));
        terminal.LimpaProgresso();
        MostraVerificacao(verificacao);
        saida = verificacao.Confere() ? kSaidaSucesso : kSaidaFilialComErro;
        sinal = verificacao.sinal;
        documento = verificacao.ParaJson();
        documento.insert(QStringLiteral("programa"), QStringLiteral("velmora-cli"));
        documento.insert(QStringLiteral("origem"), argumentos.origem);
        documento.insert(QStringLiteral("grupos"), QJsonArray::fromStringList(verificacao.grupos));
        documento.insert(QStringLiteral("verificacao"), true);
    }
    if (sinal != 0) {
        saida = interrupcao::CodigoSaida(sinal);
        EscreveErro(QStringLiteral("erro: %1 interrompida por %2; nenhuma filial foi alterada.\n")
                        .arg(argumentos.previa ? QStringLiteral("prévia") : QStringLiteral("verificação"), interrupcao::NomeSinal(sinal)));
    }
    GravaRelatorio(argumentos.relatorio, documento, frontEnd, saida);
    return saida;
}


// The exit of a program whose start-up recovery was cut short: the client library's clean-up at exit
// would wait for attaches still pending (up to their time-out), and the program must end now.
int Encerra(int saida)
{
    if (TDiarioTriggers::TrabalhosEmAndamento() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(saida);
    }
    return saida;
}

// What a Ctrl+C or SIGTERM did to each branch, one short line per fact, naming only the branches
// each concerns.
void MostraInterrupcao(int sinal, const TResultadoSeparacao& resultado, const TRelatorioSeparacao& relatorio)
{
    const auto [separadas, comErro, naoAlcancadas] = FiliaisAposParada(resultado, relatorio);
    const auto frase = [](const QStringList& filiais, const QString& uma, const QString& varias) {
        return filiais.size() == 1 ? QStringLiteral("info: a filial %1 %2.\n").arg(filiais[0], uma)
                                   : QStringLiteral("info: as filiais %1 %2.\n").arg(filiais.join(QStringLiteral(", ")), varias);
    };
    EscreveErro(QStringLiteral("erro: separação interrompida por %1.\n").arg(interrupcao::NomeSinal(sinal)));
    if (!resultado.filiaisInterrompidas.isEmpty())
        EscreveErro(frase(resultado.filiaisInterrompidas, QStringLiteral("foi desfeita (triggers ativadas de novo)"),
                          QStringLiteral("foram desfeitas (triggers ativadas de novo)")));
    if (!separadas.isEmpty())
        EscreveErro(frase(separadas, QStringLiteral("já estava separada"), QStringLiteral("já estavam separadas")));
    if (!comErro.isEmpty())
        EscreveErro(frase(comErro, QStringLiteral("terminou com erro"), QStringLiteral("terminaram com erro")));
    if (!naoAlcancadas.isEmpty())
        EscreveErro(frase(naoAlcancadas, QStringLiteral("não foi separada"), QStringLiteral("não foram separadas")));
}

// A usage error: its one line, nothing else.
int ArgumentosInvalidos(const QString& linha)
{
    EscreveErro(EscapaControles(linha) + u'\n');
    return kSaidaArgumentos;
}

// The copies kept of each branch given, the newest first: exit 0, or 1 when one could not be read.
int ListaCopiasDasFiliais(const TArgumentosCli& argumentos)
{
    int saida = kSaidaSucesso;
    const QStringList login = LoginDoAmbiente().Params();
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        const QString& caminho = argumentos.filiais[i];
        if (caminho.isEmpty())
            continue;
        try {
            const std::vector<TCopiaFilial> copias = ListaCopias(caminho, login);
            QString texto = QStringLiteral("Filial %1 (%2): ").arg(kCodigosFiliais[i], caminho);
            if (copias.empty()) {
                texto += QStringLiteral("nenhuma cópia guardada\n");
            } else {
                texto += QStringLiteral("cópias em %1\n").arg(BancoDasCopias(caminho));
                for (const TCopiaFilial& c : copias)
                    texto += QStringLiteral("  %1  %2  %3 linhas  %4  tabelas %5\n")
                                 .arg(c.nome, c.criada.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")))
                                 .arg(c.Linhas())
                                 .arg(TextoTamanho(c.Bytes()), c.NomesTabelas().join(QStringLiteral(", ")));
            }
            EscreveSaida(texto);
        } catch (const std::exception& e) {
            EscreveErro(QStringLiteral("erro: as cópias da filial %1 não puderam ser lidas: %2\n").arg(kCodigosFiliais[i], MessageOf(e)));
            saida = kSaidaFilialComErro;
        }
    }
    return saida;
}

// Puts back, branch by branch, the copy kept before its last separation (or the one named): each
// undo is a load of its own, claimed, journaled, all or nothing. Exit 0 when every branch was put
// back, 1 when one was not, 130 / 143 on a signal (the branch at work rolled back).
int DesfazFiliais(const TArgumentosCli& argumentos, TFrontEndTerminal& frontEnd, std::array<TVisorTerminal, 4>& visores)
{
    const TContextoExecucao contexto = ContextoDoAmbiente();
    const QStringList login = LoginDoAmbiente().Params();
    TDiarioTriggers(contexto.pastaDiario).Recupera(frontEnd, login);
    int saida = kSaidaSucesso;
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        const QString& caminho = argumentos.filiais[i];
        const QString& codigo = kCodigosFiliais[i];
        if (caminho.isEmpty())
            continue;
        if (const int sinal = interrupcao::SinalRecebido())
            return interrupcao::CodigoSaida(sinal);
        TCopiaFilial copia;
        try {
            copia = CopiaEscolhida(caminho, login, argumentos.copia);
        } catch (const std::exception& e) {
            EscreveErro(QStringLiteral("erro: Filial %1: nada foi desfeito: %2\n").arg(codigo, EscapaControles(MessageOf(e))));
            saida = kSaidaFilialComErro;
            continue;
        }
        TIBDatabase ibd;
        TIBTransaction ibt;
        ibd.SetParams(login);
        ibd.SetDefaultTransaction(&ibt);
        if (!TExecucaoSeparacao::FConectaBancoTavrelo(ibd, ibt, caminho, contexto.pastaDiario).isEmpty()) {
            saida = kSaidaFilialComErro;
            continue;
        }
        TVisorTerminal& visor = visores[i];
        bool ok = false;
        try {
            ok = TClassesConversaoController(contexto.pastaDiario, contexto.pausa).FDesfazSeparacao(copia, argumentos.mesmoAlterada, ibd, ibt, visor.Barra, visor.lblInfo, codigo);
        } catch (const EInterrupcao& e) {
            ibd.Close();
            EscreveErro(QStringLiteral("erro: interrompido por %1; a filial %2 ficou como estava.\n").arg(interrupcao::NomeSinal(e.Sinal()), codigo));
            return interrupcao::CodigoSaida(e.Sinal());
        }
        ibd.Close();
        if (ok)
            EscreveErro(QStringLiteral("info: a filial %1 voltou a ter o que tinha antes da separação (cópia %2: %3 linhas).\n")
                            .arg(codigo, copia.nome)
                            .arg(copia.Linhas()));
        else
            saida = kSaidaFilialComErro;
    }
    return saida;
}

// Each branch given against its copy, row by row: exit 0 when every one confere, else 1.
int VerificaCopias(const TArgumentosCli& argumentos)
{
    const QStringList login = LoginDoAmbiente().Params();
    TVerificacaoSeparacao verificacao;
    bool erro = false;
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        const QString& caminho = argumentos.filiais[i];
        if (caminho.isEmpty())
            continue;
        TVerificacaoFilial filial;
        filial.filial = kCodigosFiliais[i];
        filial.destino = caminho;
        try {
            const TCopiaFilial copia = CopiaEscolhida(caminho, login, argumentos.copia);
            EscreveSaida(QStringLiteral("Filial %1 contra a cópia %2:\n").arg(filial.filial, copia.nome));
            filial = VerificaCopia(caminho, kCodigosFiliais[i], copia, login);
        } catch (const std::exception& e) {
            filial.erro = MessageOf(e);
            EscreveErro(QStringLiteral("erro: Filial %1: %2\n").arg(filial.filial, EscapaControles(filial.erro)));
            erro = true;
        }
        verificacao.filiais.push_back(filial);
    }
    MostraVerificacao(verificacao);
    return !erro && verificacao.Confere() ? kSaidaSucesso : kSaidaFilialComErro;
}

} // namespace

int main(int argc, char** argv)
{
    interrupcao::ReservaSinais();  // before any thread: see there
    NomeiaFusoHorarioLocal();
    QCoreApplication aplicacao(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));

    TArgumentosCli argumentos;
    if (const QString erro = LeArgumentosCli(QCoreApplication::arguments(), argumentos); !erro.isEmpty())
        return ArgumentosInvalidos(erro);
    if (argumentos.ajuda) {
        EscreveSaida(AjudaCli());
        return kSaidaSucesso;
    }
    // Every connection of the run takes its parameters from the login settings, which read this.
    if (argumentos.compressao)
        qputenv("VELMORA_COMPRESSAO", "1");
    // The client library's own SIGINT / SIGTERM handlers would shut the connections down under the
    // copy and leave a branch's triggers off; ours, installed after them, only note the signal.
    CarregaClienteFirebird();
    interrupcao::InstalaTratadores();

    // A report that would overwrite a database (one of the five under another name, or any other), or
    // that could not be written, is found before anything is touched.
    std::vector<TArquivoGravado> gravados;
    if (argumentos.relatorio) {
        gravados.push_back({QStringLiteral("o relatório"), *argumentos.relatorio});
        if (const QString conflito = ConflitoDeBancos(argumentos.origem, argumentos.filiais, gravados, LoginDoAmbiente().Params());
            !conflito.isEmpty())
            return ArgumentosInvalidos(QStringLiteral("erro: ") + conflito +
                                       (argumentos.previa || argumentos.verificar ? QStringLiteral(" Nada foi gravado.")
                                                                                  : QStringLiteral(" A separação não foi feita: nada foi gravado.")));
        if (const QString problema = ProblemaDoRelatorio(*argumentos.relatorio); !problema.isEmpty())
            return ArgumentosInvalidos(QStringLiteral("erro: ") + problema);
    }

    if (argumentos.listarCopias)
        return ListaCopiasDasFiliais(argumentos);

    TTerminal terminal(isatty(STDERR_FILENO) == 1);
    TFrontEndTerminal frontEnd(terminal);
    TFrontEndScope escopo(frontEnd);
    std::array<TVisorTerminal, 4> visores{TVisorTerminal(terminal, 0), TVisorTerminal(terminal, 1), TVisorTerminal(terminal, 2),
                                          TVisorTerminal(terminal, 3)};
    if (const QString aviso = AvisoSenhaLegivel(LoginSettings::SettingsFile()); !aviso.isEmpty())
        frontEnd.MessageDlg(aviso, TMsgDlgType::mtWarning);
    if (argumentos.previa || argumentos.verificar) {
        // Two roles on one database would make the figures meaningless: refused as a run refuses them,
        // before anything is written (already, with the report).
        if (!argumentos.relatorio)
            if (const QString conflito = ConflitoDeBancos(argumentos.origem, argumentos.filiais, true, LoginDoAmbiente().Params());
                !conflito.isEmpty()) {
                frontEnd.MessageDlg(conflito + QStringLiteral(" Nada foi gravado."), TMsgDlgType::mtError);
                return kSaidaArgumentos;
            }
        // What a dead run left off is put right (or reported) as a run would; a separation run does
        // it itself, once, before its first branch.
        TDiarioTriggers(PastaDoDiario()).Recupera(frontEnd, LoginDoAmbiente().Params());
        if (const int sinal = interrupcao::SinalRecebido()) {
            EscreveErro(QStringLiteral("erro: interrompido por %1; nada foi gravado.\n").arg(interrupcao::NomeSinal(sinal)));
            return Encerra(interrupcao::CodigoSaida(sinal));
        }
        return Encerra(SomenteLeitura(argumentos, terminal, frontEnd));
    }

    if (argumentos.desfazer)
        return Encerra(DesfazFiliais(argumentos, frontEnd, visores));
    if (argumentos.verificarCopia)
        return Encerra(VerificaCopias(argumentos));

    // The run puts right what a dead run left in the journal of triggers before it touches a branch.
    TRelatorioSeparacao relatorio;
    TExecucaoSeparacao execucao({visores[0].Visor(), visores[1].Visor(), visores[2].Visor(), visores[3].Visor()},
                                argumentos.sequencial ? TExecucaoSeparacao::TModo::Sequencial : TExecucaoSeparacao::TModo::LadoALado);
    execucao.SetRelatorio(&relatorio, QStringLiteral("velmora-cli"));
    // A SIGINT or SIGTERM asks the run to stop (its rows, its waits for a selection or a hold).
    interrupcao::TParadaExecucao parada;
    TContextoExecucao contexto = ContextoDoAmbiente();
    contexto.parada = &parada;
    execucao.SetContexto(contexto);
    // The report was checked against the databases above; the run checks them again with its log.
    for (const TArquivoGravado& gravado : gravados)
        execucao.AcrescentaArquivoGravado(gravado.papel, gravado.caminho);
    const TResultadoSeparacao resultado = execucao.Executa(argumentos.origem, argumentos.filiais, argumentos.grupos);
    terminal.LimpaProgresso();

    int saida = resultado.Sucesso() ? kSaidaSucesso : !resultado.executada ? kSaidaArgumentos : kSaidaFilialComErro;
    if (resultado.sinal != 0)
        saida = interrupcao::CodigoSaida(resultado.sinal);
    else if (!resultado.executada && interrupcao::SinalRecebido() != 0) {
        // During the recovery before the first branch.
        saida = interrupcao::CodigoSaida(interrupcao::SinalRecebido());
        EscreveErro(QStringLiteral("erro: interrompido por %1 antes da separação; nenhuma filial foi alterada.\n")
                        .arg(interrupcao::NomeSinal(interrupcao::SinalRecebido())));
    }
    std::optional<QJsonObject> verificacaoJson;
    if (argumentos.verificarDepois && resultado.executada && resultado.sinal == 0) {
        // Every branch the run separated is verified in the same run.
        std::array<bool, 4> separadas{};
        for (size_t i = 0; i < separadas.size(); ++i)
            separadas[i] = !resultado.filiaisComErro.contains(kCodigosFiliais[i]);
        terminal.Reinicia();
        TLeituraTerminal leitura(terminal, QStringLiteral("VERIFICACAO"), QStringLiteral("verificada"));
        const TVerificacaoSeparacao verificacao =
            Verifica(argumentos.origem, argumentos.filiais, argumentos.grupos, contexto.ParametrosLogin(), separadas, std::ref(leitura));
        terminal.LimpaProgresso();
        MostraVerificacao(verificacao);
        if (!verificacao.filiais.empty() && !verificacao.Confere())
            saida = kSaidaFilialComErro;
        verificacaoJson = verificacao.ParaJson();
        if (verificacao.sinal != 0) {
            // The separation is done; only its verification is cut short, and the report says so.
            EscreveErro(QStringLiteral("erro: verificação interrompida por %1; a separação já estava concluída.\n")
                            .arg(interrupcao::NomeSinal(verificacao.sinal)));
            saida = interrupcao::CodigoSaida(verificacao.sinal);
            relatorio.MarcaInterrompida();
        }
    }
    QJsonObject documento = relatorio.ParaJson();
    if (verificacaoJson)
        documento.insert(QStringLiteral("verificacao"), *verificacaoJson);
    GravaRelatorio(argumentos.relatorio, documento, frontEnd, saida);
    if (resultado.sinal != 0)
        MostraInterrupcao(resultado.sinal, resultado, relatorio);
    return Encerra(saida);
}

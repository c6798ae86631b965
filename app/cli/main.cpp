// velmora-cli: the separation of the "Separar" button without a window, for scripts and machines
// with no display. The four branches are written at once (--sequencial: one at a time). Messages go
// to standard error, one line each, a branch's naming it; the exit status tells the result.
#include "ClienteFirebird.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "ExecucaoFiliais.h"
#include "FrontEnd.h"
#include "Interrupcao.h"
#include "Login.h"
#include "MesmoBanco.h"
#include "PermissaoConfiguracao.h"
#include "PreviaSeparacao.h"
#include "RelatorioSeparacao.h"
#include "TextoTerminal.h"
#include "VerificacaoSeparacao.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QStringList>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kSaidaSucesso = 0;
constexpr int kSaidaFilialComErro = 1;
constexpr int kSaidaArgumentos = 2;

// The usage text; the group options come from the table of groups.
QString Uso()
{
    QStringList opcoes, linhasGrupos;
    for (const TGrupoSeparacao& grupo : kGrupos) {
        opcoes << u'[' + grupo.opcao + u']';
        linhasGrupos << QStringLiteral("  ") + grupo.opcao.leftJustified(20) + QStringLiteral("  separa ") + grupo.rotulo + u'\n';
    }
    return QStringLiteral(
               "Uso: velmora-cli --origem ORIGEM --filial00 DESTINO --filial01 DESTINO --filial02 DESTINO --filial03 DESTINO\n"
               "                 ") + opcoes.join(u' ') + QStringLiteral("\n"
               "                 [--sequencial] [--previa | --verificar | --verificar-depois] [--relatorio ARQUIVO]\n"
               "\n"
               "Separa o banco de dados da empresa (ORIGEM) nos bancos das filiais 00 a 03, como o botão \"Separar\"\n"
               "da janela. Cada banco pode ser um arquivo ou uma conexão do Firebird (servidor:caminho,\n"
               "servidor/porta:caminho, inet://...).\n"
               "\n"
               "  --origem ORIGEM       banco de dados de origem (Tavrelo)\n"
               "  --filial00 DESTINO    banco de dados da Filial 00 (--filial01, --filial02, --filial03: as outras)\n") +
           linhasGrupos.join(QString()) + QStringLiteral(
               "  --sequencial          separa uma filial de cada vez (sem ela, as quatro ao mesmo tempo)\n"
               "  --previa              só mostra, por filial e tabela, as linhas de agora e as de depois da\n"
               "                        separação; não grava nada\n"
               "  --verificar           só compara o que cada filial tem com o que a separação gravaria; não grava nada\n"
               "  --verificar-depois    separa e depois verifica cada filial separada\n"
               "  --relatorio ARQUIVO   grava o relatório da separação, da prévia ou da verificação (JSON)\n"
               "  --help                mostra esta ajuda\n"
               "\n"
               "Usuário e senha do banco: ISC_USER e ISC_PASSWORD, senao o arquivo de configurações do Velmora.\n"
               "Saida: 0 todas as filiais separadas (lidas na prévia, conferidas na verificação); 1 alguma filial com erro\n"
               "ou diferente; 2 argumentos inválidos (também dois\n"
                "bancos que são o mesmo); 130 ou 143 interrompida por Ctrl+C (SIGINT) ou SIGTERM: as filiais em curso são\n"
                "desfeitas e suas triggers ativadas de novo.\n");
}

struct TArgumentos {
    QString origem;
    bool temOrigem = false;
    TCaminhosFiliais filiais;
    TGruposSeparacao grupos;
    std::optional<QString> relatorio;
    bool sequencial = false;
    bool ajuda = false;
    bool previa = false;
    bool verificar = false;
    bool verificarDepois = false;
};

// Reads the command line; on a mistake returns the text that says what is wrong.
std::optional<QString> LeArgumentos(const QStringList& args, TArgumentos& lidos)
{
    QStringList vistos;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString nome = args[i];
        std::optional<QString> valorJunto;
        if (nome.startsWith(u"--") && nome.contains(u'=')) {
            valorJunto = nome.section(u'=', 1);
            nome = nome.section(u'=', 0, 0);
        }
        if (!nome.startsWith(u'-'))
            return QStringLiteral("argumento inesperado: %1").arg(nome);
        if (nome == u"--help" || nome == u"-h") {
            lidos.ajuda = true;
            continue;
        }
        if (vistos.contains(nome))
            return QStringLiteral("opção repetida: %1").arg(nome);
        vistos << nome;

        bool* marca = nullptr;
        for (const TGrupoSeparacao& grupo : kGrupos)
            if (nome == grupo.opcao)
                marca = &(lidos.grupos.*grupo.marcado);
        if (nome == u"--sequencial")
            marca = &lidos.sequencial;
        else if (nome == u"--previa")
            marca = &lidos.previa;
        else if (nome == u"--verificar")
            marca = &lidos.verificar;
        else if (nome == u"--verificar-depois")
            marca = &lidos.verificarDepois;
        if (marca) {
            if (valorJunto)
                return QStringLiteral("a opção %1 não recebe valor").arg(nome);
            *marca = true;
            continue;
        }

        QString* destino = nullptr;
        if (nome == u"--origem") {
            destino = &lidos.origem;
            lidos.temOrigem = true;
        } else if (nome == u"--relatorio") {
            lidos.relatorio.emplace();
            destino = &*lidos.relatorio;
        } else {
            for (size_t f = 0; f < kCodigosFiliais.size(); ++f)
                if (nome == QStringLiteral("--filial") + kCodigosFiliais[f])
                    destino = &lidos.filiais[f];
        }
        if (!destino)
            return QStringLiteral("opção desconhecida: %1").arg(nome);
        if (valorJunto) {
            *destino = *valorJunto;
        } else {
            if (i + 1 >= args.size())
                return QStringLiteral("falta o valor da opção %1").arg(nome);
            *destino = args[++i];
        }
    }
    if (int(lidos.previa) + int(lidos.verificar) + int(lidos.verificarDepois) > 1)
        return QStringLiteral("use só uma das opções --previa, --verificar e --verificar-depois");
    return std::nullopt;
}

void EscreveErro(const QString& texto)
{
    std::fputs(qUtf8Printable(texto), stderr);
    std::fflush(stderr);
}

// The terminal of the command line, shared by the run and its four branches: each message one line on
// standard error, prefixed by its kind; nothing waits for an answer. On a terminal, one progress line
// is redrawn in place a few times a second: each branch's state and the rows written per second.
// Branches report from their own threads: everything here is under one lock.
class TTerminal {
public:
    explicit TTerminal(bool terminal) : terminal_(terminal)
    {
        for (size_t i = 0; i < resumos_.size(); ++i)
            resumos_[i] = kCodigosFiliais[i];
    }

    bool EhTerminal() const { return terminal_; }

    void Mensagem(const QString& texto, TMsgDlgType kind)
    {
        const std::lock_guard lock(guarda_);
        LimpaLinha();
        const char* tipo = kind == TMsgDlgType::mtWarning ? "aviso" : kind == TMsgDlgType::mtError ? "erro" : "info";
        // Firebird's messages and the core's have several lines; here each message is one. Whatever
        // else is a control character came from data or the engine and is shown escaped.
        QString linha = texto;
        linha.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
        EscreveErro(QString::fromLatin1(tipo) + QStringLiteral(": ") + EscapaControles(linha) + u'\n');
    }

    // A branch's state and its rows written so far; the line is redrawn when it is due.
    void Progresso(size_t filial, const QString& resumo, qint64 linhas)
    {
        const std::lock_guard lock(guarda_);
        resumos_[filial] = resumo;
        linhas_[filial] = linhas;
        if (relogio_.isValid() && relogio_.elapsed() < kIntervaloMs)
            return;
        qint64 total = 0;
        for (qint64 n : linhas_)
            total += n;
        const qint64 agora = relogio_.isValid() ? relogio_.elapsed() : 0;
        const double taxa = agora > 0 ? (total - linhasAntes_) * 1000.0 / agora : 0.0;
        relogio_.start();
        linhasAntes_ = total;
        QString linha = EscapaControles(QStringList(resumos_.begin(), resumos_.end()).join(QStringLiteral(" | ")));
        if (taxa > 0)
            linha += QStringLiteral(" | %1 linhas/s").arg(qRound64(taxa));
        const int largura = LarguraTerminal();
        if (largura > 1 && linha.size() >= largura)
            linha.truncate(largura - 1);  // a wrapped line could not be redrawn in place
        EscreveErro(u'\r' + linha + QStringLiteral("\x1b[K"));
        mostrando_ = true;
    }

    void LimpaProgresso()
    {
        const std::lock_guard lock(guarda_);
        LimpaLinha();
    }

private:
    static constexpr qint64 kIntervaloMs = 200;

    static int LarguraTerminal()
    {
        winsize tamanho{};
        return ioctl(STDERR_FILENO, TIOCGWINSZ, &tamanho) == 0 ? tamanho.ws_col : 0;
    }

    void LimpaLinha()
    {
        if (!mostrando_)
            return;
        EscreveErro(QStringLiteral("\r\x1b[K"));
        mostrando_ = false;
    }

    const bool terminal_;
    std::mutex guarda_;
    bool mostrando_ = false;
    QElapsedTimer relogio_;
    std::array<QString, 4> resumos_;
    std::array<qint64, 4> linhas_{};
    qint64 linhasAntes_ = 0;
};

// The run's own messages, which belong to no branch (the source, the end of the run).
class TFrontEndTerminal final : public TFrontEnd {
public:
    explicit TFrontEndTerminal(TTerminal& terminal) : terminal_(terminal) {}
    void MessageDlg(const QString& text, TMsgDlgType kind) override { terminal_.Mensagem(text, kind); }
    void ProcessMessages() override {}

private:
    TTerminal& terminal_;
};

// One branch's display, used on the thread that separates it: its messages name it ("erro: Filial 02:
// ..."), and a few times a second its part of the progress line is handed to the terminal: the gauge's
// percentage and the status label up to the row count, then its result.
class TVisorTerminal final : public TFrontEnd, public TOuvinteSeparacao {
public:
    TVisorTerminal(TTerminal& terminal, size_t filial)
        : terminal_(terminal), filial_(filial), codigo_(kCodigosFiliais[filial]),
          prefixo_(QStringLiteral("Filial ") + kCodigosFiliais[filial] + QStringLiteral(": ")),
          rotuloFilial_(QStringLiteral("FILIAL ") + kCodigosFiliais[filial])
    {
    }

    TGauge Barra;
    TLabel lblInfo;

    TVisorFilial Visor() { return {this, &Barra, &lblInfo, this}; }

    void MessageDlg(const QString& text, TMsgDlgType kind) override { terminal_.Mensagem(prefixo_ + text, kind); }

    // Once per row: a Ctrl+C or SIGTERM received since stops this branch's copy here.
    void ProcessMessages() override
    {
        pausa_.Linha(rotuloFilial_);
        interrupcao::VerificaInterrupcao();
        if (!terminal_.EhTerminal() || (relogio_.isValid() && relogio_.elapsed() < kIntervaloMs))
            return;
        relogio_.start();
        QString resumo = codigo_;
        if (Barra.MaxValue() > 0)
            resumo += QStringLiteral(" %1%").arg(qint64(Barra.Progress()) * 100 / Barra.MaxValue());
        const QString& rotulo = lblInfo.Caption();
        const qsizetype registro = rotulo.indexOf(QStringLiteral(" - Registro"));
        if (!rotulo.isEmpty())
            resumo += u' ' + (registro > 0 ? rotulo.left(registro) : rotulo);
        terminal_.Progresso(filial_, resumo, linhas_);
    }

    // Around a long step (a table emptied, a commit or rollback, the triggers switched) nothing is
    // raised: these steps also run while a branch is undone and its triggers switched on again.
    void ProcessMessagesNow() override {}

    void RegistroGravado() override { ++linhas_; }

    void FilialConcluida(const QString&, bool sucesso, const QString&) override
    {
        if (terminal_.EhTerminal())
            terminal_.Progresso(filial_, codigo_ + (sucesso ? QStringLiteral(" concluída") : QStringLiteral(" com erro")), linhas_);
    }

private:
    static constexpr qint64 kIntervaloMs = 200;

    TTerminal& terminal_;
    const size_t filial_;
    const QString codigo_;
    const QString prefixo_;
    const QString rotuloFilial_;
    interrupcao::TPausaDeTeste pausa_;
    QElapsedTimer relogio_;
    qint64 linhas_ = 0;  // rows written to this branch
};

void EscreveSaida(const QString& texto)
{
    std::fputs(qUtf8Printable(texto), stdout);
    std::fflush(stdout);
}

void MostraPrevia(const TPreviaSeparacao& previa)
{
    for (const TPreviaFilial& filial : previa.filiais) {
        EscreveSaida(QStringLiteral("Filial %1: %2\n").arg(filial.filial, EscapaControles(filial.destino)));
        if (!filial.erro.isEmpty()) {
            EscreveSaida(QStringLiteral("  não lida\n"));
            continue;
        }
        EscreveSaida(QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("TABELA"), -16).arg(QStringLiteral("AGORA"), 12).arg(QStringLiteral("DEPOIS"), 12));
        for (const TPreviaTabela& t : filial.tabelas)
            EscreveSaida(QStringLiteral("  %1 %2 %3\n").arg(t.tabela, -16).arg(t.atuais, 12).arg(t.depois, 12));
    }
}

void MostraVerificacao(const TVerificacaoSeparacao& verificacao)
{
    for (const TVerificacaoFilial& filial : verificacao.filiais) {
        const QString estado = !filial.erro.isEmpty() ? QStringLiteral("não verificada")
                               : filial.Confere()     ? QStringLiteral("confere")
                                                      : QStringLiteral("DIFERE");
        EscreveSaida(QStringLiteral("Filial %1: %2: %3\n").arg(filial.filial, EscapaControles(filial.destino), estado));
        for (const TVerificacaoTabela& t : filial.tabelas) {
            if (t.confere) {
                EscreveSaida(QStringLiteral("  %1 confere (%2 linhas)\n").arg(t.tabela, -16).arg(t.naFilial));
                continue;
            }
            EscreveSaida(QStringLiteral("  %1 DIFERE: %2 linhas esperadas, %3 na filial; %4 faltando, %5 sobrando\n")
                             .arg(t.tabela, -16)
                             .arg(t.esperadas)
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
// dead run left in the journal of triggers (that writes to a branch); a signal just ends them.
int SomenteLeitura(const TArgumentos& argumentos, TFrontEnd& frontEnd)
{
    try {
        if (argumentos.previa) {
            const TPreviaSeparacao previa = FazPrevia(argumentos.origem, argumentos.filiais, argumentos.grupos);
            MostraPrevia(previa);
            int saida = previa.Sucesso() ? kSaidaSucesso : kSaidaFilialComErro;
            GravaRelatorio(argumentos.relatorio, previa.ParaJson(QStringLiteral("velmora-cli")), frontEnd, saida);
            return saida;
        }
        const TVerificacaoSeparacao verificacao = Verifica(argumentos.origem, argumentos.filiais, argumentos.grupos);
        MostraVerificacao(verificacao);
        int saida = verificacao.Confere() ? kSaidaSucesso : kSaidaFilialComErro;
        QJsonObject documento = verificacao.ParaJson();
        documento.insert(QStringLiteral("programa"), QStringLiteral("velmora-cli"));
        documento.insert(QStringLiteral("origem"), argumentos.origem);
        documento.insert(QStringLiteral("grupos"), QJsonArray::fromStringList(verificacao.grupos));
        documento.insert(QStringLiteral("verificacao"), true);
        GravaRelatorio(argumentos.relatorio, documento, frontEnd, saida);
        return saida;
    } catch (const EInterrupcao& interrupcao) {
        EscreveErro(QStringLiteral("erro: %1 interrompida por %2; nada foi gravado.\n")
                        .arg(argumentos.previa ? QStringLiteral("prévia") : QStringLiteral("verificação"),
                             interrupcao::NomeSinal(interrupcao.Sinal())));
        return interrupcao::CodigoSaida(interrupcao.Sinal());
    }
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

int ArgumentosInvalidos(const QString& texto, TMsgDlgType tipo = TMsgDlgType::mtError)
{
    TTerminal(false).Mensagem(texto, tipo);
    EscreveErro(Uso());
    return kSaidaArgumentos;
}

} // namespace

int main(int argc, char** argv)
{
    NomeiaFusoHorarioLocal();
    QCoreApplication aplicacao(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));

    TArgumentos argumentos;
    if (const auto erro = LeArgumentos(QCoreApplication::arguments(), argumentos))
        return ArgumentosInvalidos(*erro);
    if (argumentos.ajuda) {
        std::fputs(qUtf8Printable(Uso()), stdout);
        return kSaidaSucesso;
    }
    // The window's own check, in its order: the first empty branch path is reported, nothing runs.
    if (const QString aviso = AvisoCaminhoVazio(argumentos.filiais); !aviso.isEmpty())
        return ArgumentosInvalidos(aviso, TMsgDlgType::mtWarning);
    if (argumentos.origem.isEmpty())
        return ArgumentosInvalidos(argumentos.temOrigem ? QStringLiteral("o caminho do banco de dados de origem está vazio")
                                                        : QStringLiteral("falta a opção --origem"));
    if (argumentos.relatorio && argumentos.relatorio->isEmpty())
        return ArgumentosInvalidos(QStringLiteral("o caminho do relatório está vazio"));

    // The client library's own SIGINT / SIGTERM handlers would shut the connections down under the
    // copy and leave a branch's triggers off; ours, installed after them, only note the signal.
    CarregaClienteFirebird();
    interrupcao::InstalaTratadores();

    TTerminal terminal(isatty(STDERR_FILENO) == 1);
    TFrontEndTerminal frontEnd(terminal);
    TFrontEndScope escopo(frontEnd);
    std::array<TVisorTerminal, 4> visores{TVisorTerminal(terminal, 0), TVisorTerminal(terminal, 1), TVisorTerminal(terminal, 2),
                                          TVisorTerminal(terminal, 3)};
    if (const QString aviso = AvisoSenhaLegivel(LoginSettings::SettingsFile()); !aviso.isEmpty())
        frontEnd.MessageDlg(aviso, TMsgDlgType::mtWarning);
    if (argumentos.previa || argumentos.verificar) {
        // What a dead run left off is put right (or reported) as a run would; a separation run does
        // it itself, once, before its first branch.
        TDiarioTriggers().Recupera(frontEnd, LoginSettings::Load().Params());
        if (const int sinal = interrupcao::SinalRecebido()) {
            EscreveErro(QStringLiteral("erro: interrompido por %1; nada foi gravado.\n").arg(interrupcao::NomeSinal(sinal)));
            return Encerra(interrupcao::CodigoSaida(sinal));
        }
        // Two roles on one database would make the figures meaningless: refused as a run is.
        if (const QString conflito = ConflitoDeBancos(argumentos.origem, argumentos.filiais, true, LoginSettings::Load().Params());
            !conflito.isEmpty()) {
            frontEnd.MessageDlg(conflito, TMsgDlgType::mtError);
            return kSaidaArgumentos;
        }
        return Encerra(SomenteLeitura(argumentos, frontEnd));
    }

    TRelatorioSeparacao relatorio;
    TExecucaoFiliais execucao({visores[0].Visor(), visores[1].Visor(), visores[2].Visor(), visores[3].Visor()});
    execucao.SetRelatorio(&relatorio, QStringLiteral("velmora-cli"));
    const TResultadoSeparacao resultado =
        execucao.Executa(argumentos.origem, argumentos.filiais, argumentos.grupos,
                         argumentos.sequencial ? TExecucaoFiliais::TModo::Sequencial : TExecucaoFiliais::TModo::LadoALado);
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
    QJsonObject documento = relatorio.ParaJson();
    if (argumentos.verificarDepois && resultado.executada && resultado.sinal == 0) {
        // Every branch the run separated is verified in the same run.
        std::array<bool, 4> separadas{};
        for (size_t i = 0; i < separadas.size(); ++i)
            separadas[i] = !resultado.filiaisComErro.contains(kCodigosFiliais[i]);
        try {
            const TVerificacaoSeparacao verificacao = Verifica(argumentos.origem, argumentos.filiais, argumentos.grupos, separadas);
            MostraVerificacao(verificacao);
            if (!verificacao.filiais.empty() && !verificacao.Confere())
                saida = kSaidaFilialComErro;
            documento.insert(QStringLiteral("verificacao"), verificacao.ParaJson());
        } catch (const EInterrupcao& interrupcao) {
            // The separation is done; only its verification is cut short.
            EscreveErro(QStringLiteral("erro: verificação interrompida por %1.\n").arg(interrupcao::NomeSinal(interrupcao.Sinal())));
            saida = interrupcao::CodigoSaida(interrupcao.Sinal());
            documento.insert(QStringLiteral("verificacao"), QJsonObject{{QStringLiteral("interrompida"), true}});
        }
    }
    GravaRelatorio(argumentos.relatorio, documento, frontEnd, saida);
    if (resultado.sinal != 0 && argumentos.sequencial)
        EscreveErro(QStringLiteral("erro: separação interrompida por %1: a filial %2 foi desfeita e suas triggers ativadas de novo; "
                                   "as filiais seguintes não foram separadas.\n")
                        .arg(interrupcao::NomeSinal(resultado.sinal), resultado.filiaisComErro.value(resultado.filiaisComErro.size() - 1)));
    else if (resultado.sinal != 0)
        EscreveErro(QStringLiteral("erro: separação interrompida por %1: as filiais %2 foram desfeitas e suas triggers ativadas de novo; "
                                   "as outras já estavam separadas.\n")
                        .arg(interrupcao::NomeSinal(resultado.sinal), resultado.filiaisInterrompidas.join(QStringLiteral(", "))));
    return Encerra(saida);
}

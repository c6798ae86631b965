/*
 * Turns the command line into a TArgumentosCli, or into a single error line, and produces the help
 * from the same option table. Declaracoes builds that table; LeArgumentosCli lets it parse the
 * arguments, then applies the rules that tie options to one another. Control splits early: help
 * returns first, the commands that work on stored copies return from their own block, and what
 * remains is a separation, preview or verification, which needs the source and every branch. The
 * result is filled in as the checks go, so after an error it may be half filled and only the
 * returned text counts.
 */
#include "ArgumentosCli.h"

#include "OpcoesDeclaradas.h"

namespace {

// Each name serves both to declare an option and to look it up after parsing, so a spelling is
// changed here alone, apart from the help and error texts that quote it literally. These are built
// during static initialization: nothing in another source file may call the functions below before
// main.
const QString kOrigem = QStringLiteral("--origem");
const QString kRelatorio = QStringLiteral("--relatorio");
const QString kSequencial = QStringLiteral("--sequencial");
const QString kCompressao = QStringLiteral("--compressao");
const QString kPrevia = QStringLiteral("--previa");
const QString kVerificar = QStringLiteral("--verificar");
const QString kVerificarDepois = QStringLiteral("--verificar-depois");
const QString kAjuda = QStringLiteral("--help");
const QString kSemCopia = QStringLiteral("--sem-copia");
const QString kCopias = QStringLiteral("--copias");
const QString kListarCopias = QStringLiteral("--listar-copias");
const QString kDesfazer = QStringLiteral("--desfazer");
const QString kCopia = QStringLiteral("--copia");
const QString kMesmoAlterada = QStringLiteral("--mesmo-alterada");
const QString kVerificarCopia = QStringLiteral("--verificar-copia");

// Declaring, reading and reporting a branch option all go through here, so the three cannot drift
// apart: code 02 gives --filial02. The index must be below kCodigosFiliais.size().
QString OpcaoFilial(size_t i)
{
    return QStringLiteral("--filial") + kCodigosFiliais[i];
}

// Every option of velmora-cli, in the order of the help; the groups come from the table of groups.
TOpcoesDeclaradas Declaracoes()
{
    std::vector<TOpcaoDeclarada> opcoes;
    opcoes.push_back({kOrigem, QStringLiteral("ORIGEM"), QStringLiteral("banco de dados de origem (Tavrelo)"), true});
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i)
        opcoes.push_back({OpcaoFilial(i), QStringLiteral("DESTINO"), QStringLiteral("banco de dados da Filial ") + kCodigosFiliais[i], true});
    // A row added to kGrupos becomes an option here and is read back by the loop over the same
    // table in LeArgumentosCli, with no other change in this file.
    for (const TGrupoSeparacao& grupo : kGrupos)
        opcoes.push_back({grupo.opcao, {}, QStringLiteral("separa ") + grupo.rotulo});
    opcoes.push_back({kSequencial, {}, QStringLiteral("separa uma filial de cada vez (sem ela, as quatro ao mesmo tempo)")});
    opcoes.push_back({kCompressao, {},
                      QStringLiteral("comprime o que vai e vem de um servidor Firebird (para um link lento; também a "
                                     "chave rede/compressao do arquivo de configurações)")});
    opcoes.push_back({kPrevia, {},
                      QStringLiteral("só mostra, por filial e tabela, as linhas de agora e as de depois da separação, "
                                     "e onde ela falharia; não grava nada")});
    opcoes.push_back({kVerificar, {},
                      QStringLiteral("só compara o que cada filial tem com o que a separação gravaria; não grava nada")});
    opcoes.push_back({kVerificarDepois, {}, QStringLiteral("separa e depois verifica cada filial separada")});
    opcoes.push_back({kSemCopia, {},
                      QStringLiteral("separa sem guardar antes a cópia do que a separação substitui em cada filial "
                                     "(o que ela tem não poderá ser desfeito)")});
    opcoes.push_back({kCopias, QStringLiteral("N"),
                      QStringLiteral("quantas cópias de cada filial ficam guardadas (3 sem ela); as mais antigas saem "
                                     "depois de uma separação bem-sucedida")});
    opcoes.push_back({kListarCopias, {},
                      QStringLiteral("só lista as cópias guardadas das filiais dadas, com data, tabelas, linhas e "
                                     "tamanho; não precisa de --origem")});
    opcoes.push_back({kDesfazer, {},
                      QStringLiteral("põe de volta em cada filial dada o que a última separação substituiu, a partir "
                                     "da cópia guardada; não precisa de --origem")});
    opcoes.push_back({kVerificarCopia, {},
                      QStringLiteral("só compara, linha a linha, cada filial dada com a sua cópia guardada (depois de "
                                     "desfazer, todas conferem); não grava nada")});
    opcoes.push_back({kCopia, QStringLiteral("NOME"),
                      QStringLiteral("com --desfazer ou --verificar-copia, a cópia a usar (sem ela, a última)")});
    opcoes.push_back({kMesmoAlterada, {},
                      QStringLiteral("com --desfazer, desfaz também uma filial que mudou desde a separação (o que "
                                     "mudou se perde)")});
    opcoes.push_back({kRelatorio, QStringLiteral("ARQUIVO"),
                      QStringLiteral("grava o relatório da separação, da prévia ou da verificação (JSON)")});
    opcoes.push_back({kAjuda, {}, QStringLiteral("mostra esta ajuda"), false, QStringLiteral("-h")});
    TOpcoesDeclaradas declaracoes(std::move(opcoes));
    // Only the conflict among these three is declared; those of the copy commands are checked in
    // LeArgumentosCli, where the message can name the command that refuses the other.
    declaracoes.Exclusivas({kPrevia, kVerificar, kVerificarDepois});
    return declaracoes;
}

// Adds no line break: the text is one line and ending it is left to the caller.
QString ErroDeUso(const QString& texto)
{
    return QStringLiteral("erro: ") + texto + QStringLiteral("; veja --help");
}

} // namespace

QString LeArgumentosCli(const QStringList& args, TArgumentosCli& lidos)
{
    TOpcoesDeclaradas opcoes = Declaracoes();
    if (const QString erro = opcoes.Le(args); !erro.isEmpty())
        return ErroDeUso(erro);
    // Leaves before any path is asked for, so --help alone succeeds; a parsing error has already
    // been returned by then, and the other fields keep what the caller had in them.
    lidos.ajuda = opcoes.Tem(kAjuda);
    if (lidos.ajuda)
        return {};
    lidos.origem = opcoes.Valor(kOrigem);
    lidos.listarCopias = opcoes.Tem(kListarCopias);
    lidos.desfazer = opcoes.Tem(kDesfazer);
    lidos.copia = opcoes.Valor(kCopia);
    lidos.mesmoAlterada = opcoes.Tem(kMesmoAlterada);
    lidos.verificarCopia = opcoes.Tem(kVerificarCopia);
    if (lidos.mesmoAlterada && !lidos.desfazer)
        return ErroDeUso(kMesmoAlterada + QStringLiteral(" só vale com --desfazer"));
    // Tests presence, not value: a --copia given with empty text is refused here too, although
    // beside --desfazer an empty name stands for the newest copy.
    if (opcoes.Tem(kCopia) && !lidos.desfazer && !lidos.verificarCopia)
        return ErroDeUso(kCopia + QStringLiteral(" só vale com --desfazer ou --verificar-copia"));
    // This block always returns, which is why the demand for --origem and for all the branches
    // further down never reaches these commands.
    if (lidos.listarCopias || lidos.desfazer || lidos.verificarCopia) {
        // None of them separates or reads the source: each goes alone.
        const QString esta = lidos.desfazer ? kDesfazer : lidos.verificarCopia ? kVerificarCopia : kListarCopias;
        // With --listar-copias and --desfazer together, the choice above settles on --desfazer,
        // and the loop answers "--desfazer não vai com --listar-copias".
        for (const QString& outra : {kListarCopias, kDesfazer, kVerificarCopia, kPrevia, kVerificar, kVerificarDepois})
            if (outra != esta && opcoes.Tem(outra))
                return ErroDeUso(esta + QStringLiteral(" não vai com ") + outra);
        // Only the branches are read: those given, at least one.
        bool alguma = false;
        // An empty branch is simply left out, yet each path stays at its own index: given only the
        // third branch, filiais[2] is set and the others are empty.
        for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
            lidos.filiais[i] = opcoes.Valor(OpcaoFilial(i));
            alguma = alguma || !lidos.filiais[i].isEmpty();
        }
        return alguma ? QString()
                      : ErroDeUso((lidos.desfazer ? kDesfazer : lidos.verificarCopia ? kVerificarCopia : kListarCopias) +
                                  QStringLiteral(" precisa de ao menos uma --filialNN"));
    }
    // Collects names instead of returning at the first gap: without the source and branch 02 the
    // text reads "faltam --origem --filial02".
    QStringList faltam;
    if (lidos.origem.isEmpty())
        faltam << kOrigem;
    for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
        lidos.filiais[i] = opcoes.Valor(OpcaoFilial(i));
        if (lidos.filiais[i].isEmpty())
            faltam << OpcaoFilial(i);
    }
    // The report stays without a value when the option is absent; given but empty, it counts as
    // missing.
    if (opcoes.Tem(kRelatorio)) {
        lidos.relatorio = opcoes.Valor(kRelatorio);
        if (lidos.relatorio->isEmpty())
            faltam << kRelatorio;
    }
    // Given empty or not given, a path is missing all the same: all of them are named at once.
    if (!faltam.isEmpty())
        return ErroDeUso((faltam.size() == 1 ? QStringLiteral("falta ") : QStringLiteral("faltam ")) + faltam.join(u' '));
    // The table's marcado is a pointer to a member of TGruposSeparacao, so each row says which
    // flag its option sets.
    for (const TGrupoSeparacao& grupo : kGrupos)
        lidos.grupos.*grupo.marcado = opcoes.Tem(grupo.opcao);
    lidos.sequencial = opcoes.Tem(kSequencial);
    lidos.compressao = opcoes.Tem(kCompressao);
    lidos.previa = opcoes.Tem(kPrevia);
    lidos.verificar = opcoes.Tem(kVerificar);
    lidos.verificarDepois = opcoes.Tem(kVerificarDepois);
    lidos.grupos.semCopia = opcoes.Tem(kSemCopia);
    // Without the option the default held by TGruposSeparacao stands; the help text states that
    // number by hand, so the two must be kept equal.
    if (opcoes.Tem(kCopias)) {
        bool ok = false;
        const int n = opcoes.Valor(kCopias).toInt(&ok);
        // The text must be a whole number within the limits: 1 and 100 pass, while 0, 101, "abc"
        // and empty text are refused.
        if (!ok || n < 1 || n > 100)
            return ErroDeUso(QStringLiteral("--copias espera um número de 1 a 100, não \"%1\"").arg(opcoes.Valor(kCopias)));
        lidos.grupos.copiasGuardadas = n;
    }
    return {};
}

// The option list follows the declarations, but the exit codes and environment variables are plain
// text here and must be edited when the program's behaviour changes.
QString AjudaCli()
{
    return Declaracoes().Ajuda(
        QStringLiteral("velmora-cli"),
        QStringLiteral("Separa o banco de dados da empresa (ORIGEM) nos bancos das filiais 00 a 03, como o botão "
                       "\"Separar\" da janela. Cada banco pode ser um arquivo ou uma conexão do Firebird "
                       "(servidor:caminho, servidor/porta:caminho, inet://...)."),
        QStringLiteral("Usuário e senha do banco: ISC_USER e ISC_PASSWORD, senão o arquivo de configurações do Velmora.\n"
                       "\n"
                       "Saída: 0 todas as filiais separadas (na prévia: lidas e sem falha prevista; na verificação: "
                       "conferidas); 1 alguma filial com erro, falha prevista ou diferença; 2 argumentos inválidos "
                       "(também dois bancos que são o mesmo, ou um relatório que não pode ser gravado ou cairia sobre um banco de dados); "
                       "130 ou 143 interrompida por Ctrl+C (SIGINT) ou SIGTERM: as filiais em curso são desfeitas e "
                       "suas triggers ativadas de novo."));
}

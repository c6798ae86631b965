/*
 * Checks a command line against declared options, keeps what was given, and builds the help from
 * the same declarations. Le fills dadas_ and valores_, two lists matched by index, and Tem and
 * Valor only look things up there, so Le has to run first. Ajuda needs just the declarations and
 * the exclusive groups, and wraps its paragraphs through Quebra.
 */
#include "OpcoesDeclaradas.h"

#include <QCommandLineParser>

#include <optional>

namespace {

// Where the options' descriptions begin in the help.
constexpr int kColunaDescricao = 24;

// Looks like an option, not a value: "-x", "--x". A lone "-" is a value (standard input, say).
bool PareceOpcao(const QString& arg)
{
    // A negative number such as "-5" counts as an option too.
    return arg.size() > 1 && arg.startsWith(u'-');
}

QString SemHifens(const QString& nome)
{
    qsizetype i = 0;
    while (i < nome.size() && nome[i] == u'-')
        ++i;
    return nome.mid(i);
}

} // namespace

const TOpcaoDeclarada* TOpcoesDeclaradas::Declarada(const QString& nome) const
{
    // The result points into opcoes_. Without the emptiness test, an empty nome would match an
    // option that has no alias.
    for (const TOpcaoDeclarada& opcao : opcoes_)
        if (opcao.nome == nome || (!opcao.apelido.isEmpty() && opcao.apelido == nome))
            return &opcao;
    return nullptr;
}

QString TOpcoesDeclaradas::Le(const QStringList& args)
{
    // After a refusal the lists still hold the options accepted before it, so the returned text
    // must be looked at before Tem or Valor.
    dadas_.clear();
    valores_.clear();
    // Checked here, word by word, before Qt's parser sees the line: the parser takes whatever follows
    // an option as its value and has no idea of repeats or of exclusive options.
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString nome = args[i];
        std::optional<QString> valorJunto;
        // Only the first "=" splits: "--filtro=a=b" gives the value "a=b". "--x=" gives an empty
        // value that still counts as given, so a switch written that way is refused.
        if (nome.startsWith(u"--") && nome.contains(u'=')) {
            valorJunto = nome.section(u'=', 1);
            nome = nome.section(u'=', 0, 0);
        }
        if (!PareceOpcao(nome) || nome == u"--")
            return QStringLiteral("argumento inesperado: %1").arg(nome);
        const TOpcaoDeclarada* opcao = Declarada(nome);
        if (!opcao)
            return QStringLiteral("opção desconhecida: %1").arg(nome);
        // The declared name is compared, so an option given once by name and once by alias is a
        // repeat.
        if (dadas_.contains(opcao->nome))
            return QStringLiteral("opção repetida: %1").arg(opcao->nome);
        QString valor;
        if (opcao->valor.isEmpty()) {
            if (valorJunto)
                return QStringLiteral("a opção %1 não recebe valor").arg(opcao->nome);
        } else if (valorJunto) {
            valor = *valorJunto;
        } else {
            if (i + 1 >= args.size())
                return QStringLiteral("falta o valor de %1").arg(opcao->nome);
            // A separate value may not start with "-"; one that does has to be joined, as in
            // "--x=-5". The message drops what follows "=" in the word found.
            if (PareceOpcao(args[i + 1]))
                return QStringLiteral("falta o valor de %1 (veio %2)").arg(opcao->nome, args[i + 1].section(u'=', 0, 0));
            // Moving i here keeps the loop from reading the value as an argument of its own.
            valor = args[++i];
        }
        dadas_ << opcao->nome;
        valores_ << valor;
    }
    // Groups must use declared names, not aliases, because dadas_ holds only those. The message
    // follows the group's order, not the command line's.
    for (const QStringList& grupo : exclusivas_) {
        QStringList juntas;
        for (const QString& nome : grupo)
            if (dadas_.contains(nome))
                juntas << nome;
        if (juntas.size() > 1)
            return QStringLiteral("%1 e %2 não vão juntas").arg(juntas.mid(0, juntas.size() - 1).join(QStringLiteral(", ")), juntas.last());
    }

    // The line is sound: Qt's parser reads it from the same declarations, so that the values are the
    // ones it would give.
    QCommandLineParser parser;
    // Makes Qt read "-abc" as one name, as Declarada does, and not as the switches a, b and c.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const TOpcaoDeclarada& opcao : opcoes_) {
        // Qt refuses option names that begin with a hyphen.
        QStringList nomes{SemHifens(opcao.nome)};
        if (!opcao.apelido.isEmpty())
            nomes << SemHifens(opcao.apelido);
        parser.addOption(QCommandLineOption(nomes, opcao.descricao, opcao.valor));
    }
    if (!parser.parse(args))
        return parser.errorText();  // not reached: everything it refuses was refused above
    for (qsizetype i = 0; i < dadas_.size(); ++i)
        valores_[i] = parser.value(SemHifens(dadas_[i]));
    return {};
}

bool TOpcoesDeclaradas::Tem(const QString& nome) const
{
    // Asking by alias gives false even when the alias was typed.
    return dadas_.contains(nome);
}

QString TOpcoesDeclaradas::Valor(const QString& nome) const
{
    const qsizetype i = dadas_.indexOf(nome);
    // Empty also for a switch that was given; Tem tells the two cases apart.
    return i < 0 ? QString() : valores_[i];
}

QStringList TOpcoesDeclaradas::Quebra(const QString& texto, int largura, int recuoPrimeira, int recuo)
{
    QStringList linhas;
    QString linha(recuoPrimeira, u' ');
    bool vazia = true;
    for (const QString& palavra : texto.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the joining space: at width 10, "abcd" and "efghi" share a line (4 + 1 + 5),
        // while "efghij" moves to the next. The first word of a line skips the test, so an
        // overlong word leaves no blank line before it.
        if (!vazia && linha.size() + 1 + palavra.size() > largura) {
            linhas << linha;
            linha = QString(recuo, u' ');
            vazia = true;
        }
        if (!vazia)
            linha += u' ';
        linha += palavra;
        vazia = false;
    }
    if (!vazia)
        linhas << linha;
    return linhas;
}

QString TOpcoesDeclaradas::Ajuda(const QString& programa, const QString& descricao, const QString& rodape, int largura) const
{
    // The usage line: the required options bare, the others in brackets, exclusive ones in one pair
    // of brackets; a bracketed part is never broken.
    QStringList partes;
    // Names already shown, so that a group is printed once, at its first declared member.
    QStringList vistas;
    for (const TOpcaoDeclarada& opcao : opcoes_) {
        if (vistas.contains(opcao.nome))
            continue;
        const QString simples = opcao.valor.isEmpty() ? opcao.nome : opcao.nome + u' ' + opcao.valor;
        QStringList grupo;
        for (const QStringList& exclusivas : exclusivas_)
            if (exclusivas.contains(opcao.nome))
                grupo = exclusivas;
        // Inside a group obrigatoria is not consulted: the brackets are there either way.
        if (!grupo.isEmpty()) {
            QStringList formas;
            for (const QString& nome : grupo) {
                const TOpcaoDeclarada* outra = Declarada(nome);
                formas << (outra && !outra->valor.isEmpty() ? nome + u' ' + outra->valor : nome);
                vistas << nome;
            }
            partes << u'[' + formas.join(QStringLiteral(" | ")) + u']';
        } else {
            partes << (opcao.obrigatoria ? simples : u'[' + simples + u']');
            vistas << opcao.nome;
        }
    }
    const QString inicio = QStringLiteral("Uso: ") + programa + u' ';
    QStringList linhas;
    QString linha = inicio;
    for (const QString& parte : partes) {
        // A line no longer than inicio holds no part yet, whether it is the first or a
        // continuation made of spaces.
        if (linha.size() > inicio.size() && linha.size() + 1 + parte.size() > largura) {
            linhas << linha;
            linha = QString(inicio.size(), u' ');
        } else if (linha.size() > inicio.size()) {
            linha += u' ';
        }
        linha += parte;
    }
    linhas << linha << QString();

    // Quebra returns no lines for an empty paragraph, so the blank line is added by hand.
    for (const QString& paragrafo : descricao.split(u'\n'))
        linhas << (paragrafo.isEmpty() ? QStringList{QString()} : Quebra(paragrafo, largura, 0, 0));
    linhas << QString();

    for (const TOpcaoDeclarada& opcao : opcoes_) {
        QString nome = QStringLiteral("  ") + opcao.nome;
        if (!opcao.apelido.isEmpty())
            nome = QStringLiteral("  ") + opcao.apelido + QStringLiteral(", ") + opcao.nome;
        if (!opcao.valor.isEmpty())
            nome += u' ' + opcao.valor;
        QStringList texto = Quebra(opcao.descricao, largura, kColunaDescricao, kColunaDescricao);
        if (texto.isEmpty())
            texto << QString();
        // At least two spaces separate name and description: "  --origem ORIGEM" is 17 wide and
        // fits, padded to 24 in place of the indent. Beyond 22 the name gets its own line above.
        if (nome.size() + 2 <= kColunaDescricao)
            texto[0] = nome.leftJustified(kColunaDescricao) + texto[0].mid(kColunaDescricao);
        else
            texto.prepend(nome);
        linhas << texto;
    }

    if (!rodape.isEmpty()) {
        linhas << QString();
        for (const QString& paragrafo : rodape.split(u'\n'))
            linhas << (paragrafo.isEmpty() ? QStringList{QString()} : Quebra(paragrafo, largura, 0, 0));
    }
    return linhas.join(u'\n') + u'\n';
}

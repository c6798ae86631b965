#pragma once
#include <QString>
#include <QStringList>

#include <vector>

// A program's command line read from its declared options (QCommandLineParser underneath), and its
// help generated from the same declarations. Stricter than the parser alone: the value of an option
// is never another option ("--relatorio --previa" is refused, not a report named "--previa"), an
// option given twice, a switch given a value and options declared exclusive are refused, and every
// message is one short line in Portuguese.

struct TOpcaoDeclarada {
    QString nome;           // "--origem"
    QString valor;          // the value's name in the help ("ORIGEM"); empty for a switch
    QString descricao;      // one sentence, wrapped by the help
    bool obrigatoria = false;  // shown bare in the usage line (the program checks its presence)
    QString apelido = {};   // another name for it ("-h")
};

class TOpcoesDeclaradas {
public:
    explicit TOpcoesDeclaradas(std::vector<TOpcaoDeclarada> opcoes) : opcoes_(std::move(opcoes)) {}

    // At most one of these options may be given (the usage line shows them as "[--a | --b]").
    void Exclusivas(const QStringList& nomes) { exclusivas_.push_back(nomes); }

    // Reads args (args[0] is the program). Empty text when it is fine, else what is wrong, one line
    // without a final full stop ("opção desconhecida: --tudo").
    QString Le(const QStringList& args);

    bool Tem(const QString& nome) const;
    QString Valor(const QString& nome) const;  // empty when not given

    // The help within largura columns (79: a line that fills an 80-column terminal to its last column
    // leaves some terminals with an empty line after it): "Uso: " + programa + the usage line made from the declarations,
    // the paragraphs of descricao, one entry per option, then the paragraphs of rodape. Paragraphs are
    // separated by "\n"; each is wrapped between words.
    QString Ajuda(const QString& programa, const QString& descricao, const QString& rodape, int largura = 79) const;

    // texto broken between words into lines of at most largura columns, the first indented by
    // recuoPrimeira spaces and the others by recuo. A word longer than a line stands alone on its own.
    static QStringList Quebra(const QString& texto, int largura, int recuoPrimeira, int recuo);

private:
    const TOpcaoDeclarada* Declarada(const QString& nome) const;

    std::vector<TOpcaoDeclarada> opcoes_;
    std::vector<QStringList> exclusivas_;
    QStringList dadas_;     // the declared names given, in order
    QStringList valores_;   // their values (empty for a switch)
};

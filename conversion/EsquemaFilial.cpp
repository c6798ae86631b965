/*
 * Compares a table's columns as declared in the source database and in a branch, and words the
 * differences for a reader. ColunasGravadas gives the columns a copy writes, and
 * DiferencasDeEsquema looks each one up in the system tables of both databases. A difference
 * carries its kind in which of its texts are empty, and Texto and Mensagem rely on that. The
 * databases are only queried here, never changed.
 */
#include "EsquemaFilial.h"

#include "IBQuery.h"
#include "TabelasFilial.h"
#include "classConversao.h"

#include <QMap>

namespace {

// A column as the database declares it (RDB$FIELDS).
struct TDeclaracao {
    int tipo = 0, subTipo = 0, tamanho = 0, escala = 0, precisao = 0;
    // Compares all five numbers, so Declaracoes must zero those that do not matter for a type, or
    // equal columns would be reported as different.
    bool operator==(const TDeclaracao&) const = default;
};

// Keyed by column name; the map is empty when the database has no such table.
QMap<QString, TDeclaracao> Declaracoes(TIBDatabase& banco, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral(
        "SELECT RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$CHARACTER_LENGTH, "
        "F.RDB$FIELD_SCALE, F.RDB$FIELD_PRECISION FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = :TABELA"));
    q.ParamByName(QStringLiteral("TABELA")).SetAsString(tabela);
    q.Open();
    QMap<QString, TDeclaracao> colunas;
    for (; !q.Eof(); q.Next()) {
        TDeclaracao d;
        d.tipo = int(q.Fields(1).AsInteger());
        d.subTipo = int(q.Fields(2).AsInteger());
        // Text is measured in characters, whatever its character set's bytes per character.
        d.tamanho = int(q.Fields(4).IsNull() ? q.Fields(3).AsInteger() : q.Fields(4).AsInteger());
        d.escala = int(q.Fields(5).AsInteger());
        d.precisao = int(q.Fields(6).AsInteger());
        // Only text and blobs have a length or subtype of their own; the rest follows from the type.
        if (d.tipo != 14 && d.tipo != 37 && d.tipo != 40)
            d.tamanho = 0;
        // Scaled numbers and blobs keep their subtype; for text and unscaled numbers it is dropped
        // and cannot cause a difference.
        if (d.tipo != 261 && d.escala == 0)
            d.subTipo = 0;
        // System tables pad names with spaces; untrimmed, the lookups by plain column name would
        // miss.
        colunas.insert(q.Fields(0).AsString().trimmed(), d);
    }
    return colunas;
}

QString NomeTipo(const TDeclaracao& d)
{
    // The scale is stored negative: type 8 with scale -2 and no precision reads NUMERIC(9,2).
    if (d.escala < 0 && (d.tipo == 7 || d.tipo == 8 || d.tipo == 16 || d.tipo == 27))
        // Old files leave the precision out: the type's own gives it.
        return QStringLiteral("NUMERIC(%1,%2)")
            .arg(d.precisao > 0 ? d.precisao : d.tipo == 7 ? 4 : d.tipo == 8 ? 9 : d.tipo == 16 ? 18 : 15)
            .arg(-d.escala);
    switch (d.tipo) {
    case 7: return QStringLiteral("SMALLINT");
    case 8: return QStringLiteral("INTEGER");
    case 16: return QStringLiteral("BIGINT");
    case 10: return QStringLiteral("FLOAT");
    case 27: return QStringLiteral("DOUBLE PRECISION");
    case 12: return QStringLiteral("DATE");
    case 13: return QStringLiteral("TIME");
    case 35: return QStringLiteral("TIMESTAMP");
    case 23: return QStringLiteral("BOOLEAN");
    case 14: return QStringLiteral("CHAR(%1)").arg(d.tamanho);
    case 37: return QStringLiteral("VARCHAR(%1)").arg(d.tamanho);
    case 40: return QStringLiteral("CSTRING(%1)").arg(d.tamanho);
    case 261: return QStringLiteral("BLOB SUB_TYPE %1").arg(d.subTipo);
    default: return QStringLiteral("tipo %1").arg(d.tipo);
    }
}

} // namespace

// A movement table has a fixed list and ignores selecao. Otherwise the selection's field names are
// taken in order, and a null selection gives an empty list, with which DiferencasDeEsquema can
// only notice a missing table.
QStringList ColunasGravadas(const TTabelaFilial& tabela, TIBQuery* selecao)
{
    if (tabela.movimentos)
        return TConversao::ColunasMovimento();
    QStringList colunas;
    if (selecao)
        for (int i = 0; i < selecao->FieldCount(); ++i)
            colunas << selecao->Fields(i).FieldName();
    return colunas;
}

bool TemTabela(TIBDatabase& banco, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :TABELA"));
    q.ParamByName(QStringLiteral("TABELA")).SetAsString(tabela);
    q.Open();
    // COUNT yields one row even when nothing matches, so the field is read without testing Eof.
    return q.Fields(0).AsInteger() > 0;
}

QString TDiferencaEsquema::Texto() const
{
    // The order of the tests matters: a missing table leaves naFilial empty too, so coluna must be
    // checked first.
    if (coluna.isEmpty())
        return QStringLiteral("falta a tabela");
    if (naFilial.isEmpty())
        return QStringLiteral("falta a coluna %1").arg(coluna);
    return QStringLiteral("a coluna %1 é %2 na filial e %3 na origem").arg(coluna, naFilial, naOrigem);
}

// Same cases as Texto, but naming the table, for messages that stand alone.
QString TDiferencaEsquema::Mensagem(const QString& tabela) const
{
    if (coluna.isEmpty())
        return QStringLiteral("falta a tabela %1").arg(tabela);
    if (naFilial.isEmpty())
        return QStringLiteral("falta a coluna %1.%2").arg(tabela, coluna);
    return QStringLiteral("%1.%2: %3, na origem %4").arg(tabela, coluna, naFilial, naOrigem);
}

QStringList TextosDiferencas(const std::vector<TDiferencaEsquema>& diferencas)
{
    QStringList textos;
    for (const TDiferencaEsquema& d : diferencas)
        textos << d.Texto();
    return textos;
}

// Differences come in the order of colunasGravadas. A column of VARCHAR(40) at the source and
// VARCHAR(30) in the branch gives one entry holding both type names.
std::vector<TDiferencaEsquema> DiferencasDeEsquema(TIBDatabase& origem, TIBDatabase& filial, const QString& tabela,
                                                   const QStringList& colunasGravadas)
{
    const QMap<QString, TDeclaracao> naFilial = Declaracoes(filial, tabela);
    // A single entry with every text empty stands for the missing table; no column is then
    // compared.
    if (naFilial.isEmpty())
        return {TDiferencaEsquema{}};
    const QMap<QString, TDeclaracao> naOrigem = Declaracoes(origem, tabela);
    std::vector<TDiferencaEsquema> diferencas;
    for (const QString& coluna : colunasGravadas) {
        const auto f = naFilial.constFind(coluna);
        if (f == naFilial.constEnd()) {
            diferencas.push_back({coluna, {}, {}});
            continue;
        }
        const auto o = naOrigem.constFind(coluna);
        // A column the source table does not declare has nothing to be compared with, so its
        // presence in the branch is enough.
        if (o != naOrigem.constEnd() && !(*o == *f))
            diferencas.push_back({coluna, NomeTipo(*f), NomeTipo(*o)});
    }
    return diferencas;
}

/*
 * Compares how table columns are declared in a source database and in a branch database, and
 * decides for each written column whether its values arrive unchanged, must be refused, or depend
 * on the data. The declarations come from the engine's system tables, are paired by column name in
 * Compara and judged by Passagem. DiferencasDeEsquema does this for one table, and
 * ConfirmaPelosValores can then settle its value-dependent entries by querying the source rows.
 * RecusaDoEsquema takes many tables at once and reports only the outright refusals, from the
 * declarations alone.
 */
#include "EsquemaFilial.h"

#include "Errors.h"
#include "IBQuery.h"
#include "TabelasFilial.h"
#include "classConversao.h"

#include <QHash>
#include <QMap>

#include <algorithm>

namespace {

// A column as the database declares it (RDB$RELATION_FIELDS and RDB$FIELDS).
struct TDeclaracao {
    // tipo holds the engine's numeric type code, which NomeTipo turns into a name. escala is zero
    // or negative: -2 means two decimal places.
    int tipo = 0, subTipo = 0, tamanho = 0, escala = 0, precisao = 0;
    // Other columns keep -1 on both sides, so the character set never makes two of them differ in
    // MesmoTipo.
    int charset = -1;  // text and text blobs only
    QString nomeCharset;
    bool naoNulo = false;
    int posicao = 0;
    // Nullability and position are left out on purpose: Compara checks nulls separately, and the
    // order of columns has no effect on how a value is stored.
    bool MesmoTipo(const TDeclaracao& o) const
    {
        return tipo == o.tipo && subTipo == o.subTipo && tamanho == o.tamanho && escala == o.escala && precisao == o.precisao &&
               charset == o.charset;
    }
};

using TColunas = QMap<QString, TDeclaracao>;

bool EhTexto(int tipo) { return tipo == 14 || tipo == 37 || tipo == 40; }
// Exact numbers are integers in storage, with escala placing the decimal point. A type code
// outside these three groups passes only when both declarations match, or for a date going into a
// timestamp.
bool EhExato(int tipo) { return tipo == 7 || tipo == 8 || tipo == 16; }
bool EhBinario(int tipo) { return tipo == 10 || tipo == 27; }

// Every column of the tables, by table and column, in one request.
QHash<QString, TColunas> Declaracoes(TIBDatabase& banco, const QStringList& tabelas)
{
    QHash<QString, TColunas> porTabela;
    // Without this return the request would end in "IN ()", which the engine rejects as a syntax
    // error.
    if (tabelas.isEmpty())
        return porTabela;
    QStringList nomes;
    // Names go into the SQL as literals, so a quote inside one is doubled to keep it from ending
    // the literal.
    for (const QString& tabela : tabelas)
        nomes << u'\'' + QString(tabela).replace(u'\'', QStringLiteral("''")) + u'\'';
    TIBQuery q;
    q.SetDatabase(&banco);
    // NOT NULL may be declared on the column or on its domain, hence the COALESCE over both flags.
    // The LEFT JOIN keeps the columns that have no character set; an inner join would drop every
    // number and date.
    q.SQL().SetText(QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, "
        "F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_SCALE, F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_SET_ID, TRIM(CS.RDB$CHARACTER_SET_NAME), "
        "COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0), RF.RDB$FIELD_POSITION FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
        "WHERE RF.RDB$RELATION_NAME IN (") + nomes.join(u',') + u')');
    for (q.Open(); !q.Eof(); q.Next()) {
        TDeclaracao d;
        d.tipo = int(q.Fields(2).AsInteger());
        d.subTipo = int(q.Fields(3).AsInteger());
        // Text is measured in characters, whatever its character set's bytes per character.
        d.tamanho = int(q.Fields(5).IsNull() ? q.Fields(4).AsInteger() : q.Fields(5).AsInteger());
        d.escala = int(q.Fields(6).AsInteger());
        d.precisao = int(q.Fields(7).AsInteger());
        // Only text and blobs have a length or subtype of their own; the rest follows from the type.
        if (!EhTexto(d.tipo))
            d.tamanho = 0;
        // Dropping the subtype lets INTEGER and NUMERIC(9,0) differ at most in precision; Passagem
        // then finds equal capacity and calls them exact. Blobs keep theirs, since it tells text
        // from binary.
        if (d.tipo != 261 && d.escala == 0)
            d.subTipo = 0;
        if (EhTexto(d.tipo) || (d.tipo == 261 && d.subTipo == 1)) {
            d.charset = int(q.Fields(8).AsInteger());
            d.nomeCharset = q.Fields(9).AsString();
        }
        d.naoNulo = q.Fields(10).AsInteger() != 0;
        d.posicao = int(q.Fields(11).AsInteger());
        // A table the database lacks gets no key here, so callers that look it up with value()
        // receive an empty map and read that as a missing table. The map sorts by column name,
        // which is why posicao is kept.
        porTabela[q.Fields(0).AsString()].insert(q.Fields(1).AsString(), d);
    }
    return porTabela;
}

// The result serves both as text in messages and, with comCharset, as the target type of the CAST
// in ConfirmaPelosValores, so for numbers and texts it must stay valid SQL.
QString NomeTipo(const TDeclaracao& d, bool comCharset = false)
{
    const QString charset = comCharset && !d.nomeCharset.isEmpty() ? QStringLiteral(" CHARACTER SET ") + d.nomeCharset : QString();
    // For example, type 8 with scale -2 and no recorded precision becomes NUMERIC(9,2). Type 27 is
    // included because a scaled number can also be stored as a double.
    if (d.escala < 0 && (EhExato(d.tipo) || d.tipo == 27))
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
    case 14: return QStringLiteral("CHAR(%1)").arg(d.tamanho) + charset;
    case 37: return QStringLiteral("VARCHAR(%1)").arg(d.tamanho) + charset;
    case 40: return QStringLiteral("CSTRING(%1)").arg(d.tamanho) + charset;
    case 261: return QStringLiteral("BLOB SUB_TYPE %1").arg(d.subTipo) + charset;
    // This text is no SQL type, but it cannot reach a CAST: only exact numbers and texts are ever
    // classed SeHouverValor.
    default: return QStringLiteral("tipo %1").arg(d.tipo);
    }
}

// The largest magnitude an exact number's storage holds, in the column's own units.
long double Capacidade(const TDeclaracao& d)
{
    // Measured by storage, not by declared precision: type 8 with scale -2 holds up to
    // 21474836.47. Passagem calls this for exact types only, so the last case is type 16.
    const long double bruto = d.tipo == 7 ? 32767.0L : d.tipo == 8 ? 2147483647.0L : 9223372036854775807.0L;
    long double escala = 1;
    for (int i = 0; i < -d.escala; ++i)
        escala *= 10;
    return bruto / escala;
}

// Character sets whose characters in common sit at the same bytes: a character the destination
// lacks makes the engine raise "Cannot transliterate"; every other arrives byte for byte.
bool MesmosBytes(int origem, int destino)
{
    constexpr int kAscii = 2, kIso8859_1 = 21, kWin1252 = 53;
    // Source set 0 (NONE) is accepted here and below because its bytes carry no declared set to
    // convert from. A pair not listed counts as changing bytes, and Passagem refuses it.
    if (destino == kAscii)
        return origem == kIso8859_1 || origem == kWin1252 || origem == 0;
    return (origem == kWin1252 && destino == kIso8859_1) || (origem == kIso8859_1 && destino == kWin1252) || origem == 0;
}

// How a value of the source's column reaches the branch's, when the two are declared otherwise.
enum class TPassagem { Exata, Recusa, SeHouverValor };

// The tests run from the strictest to the mildest, and the first that applies decides. motivo is
// filled only for Recusa; for SeHouverValor it stays empty, and ConfirmaPelosValores writes the
// reason if the data gives one.
TPassagem Passagem(const TDeclaracao& o, const TDeclaracao& f, QString& motivo)
{
    if (o.MesmoTipo(f))
        return TPassagem::Exata;
    const bool numeroO = EhExato(o.tipo) || EhBinario(o.tipo), numeroF = EhExato(f.tipo) || EhBinario(f.tipo);
    if (numeroO && numeroF) {
        // Scales are negated to count decimals: a source scale of -3 into a branch scale of -2
        // compares 2 < 3 and is refused, even if every stored value happens to end in zero.
        if (-f.escala < -o.escala) {
            motivo = -f.escala == 1 ? QStringLiteral("os valores seriam arredondados a 1 casa decimal")
                     : -f.escala == 0 ? QStringLiteral("os valores seriam arredondados a inteiros")
                                      : QStringLiteral("os valores seriam arredondados a %1 casas decimais").arg(-f.escala);
            return TPassagem::Recusa;
        }
        if (EhBinario(o.tipo) && EhExato(f.tipo)) {
            motivo = QStringLiteral("um número binário de ponto flutuante seria arredondado num tipo exato");
            return TPassagem::Recusa;
        }
        // A BIGINT can exceed the digits of either floating type, and FLOAT takes only a SMALLINT.
        // INTEGER into DOUBLE PRECISION goes on, since a 53-bit significand holds every 32-bit
        // integer.
        if (EhBinario(f.tipo) && (o.tipo == 16 || (f.tipo == 10 && o.tipo != 7) || (o.tipo == 27 && f.tipo == 10))) {
            motivo = QStringLiteral("os valores perderiam dígitos no tipo de ponto flutuante");
            return TPassagem::Recusa;
        }
        // More decimals in the same storage leave less range: INTEGER reaches 2147483647, but
        // NUMERIC(9,2) in the same four bytes only 21474836.47. Only the rows can tell whether any
        // value is beyond that.
        if (EhExato(o.tipo) && EhExato(f.tipo) && Capacidade(f) < Capacidade(o))
            return TPassagem::SeHouverValor;
        return TPassagem::Exata;
    }
    if (EhTexto(o.tipo) && EhTexto(f.tipo)) {
        TPassagem passagem = TPassagem::Exata;
        // NONE and OCTETS keep whatever bytes they are given.
        if (o.charset != f.charset && f.charset != 0 && f.charset != 1) {
            if (!MesmosBytes(o.charset, f.charset)) {
                motivo = QStringLiteral("o conjunto de caracteres %1 gravaria os caracteres com outros bytes").arg(f.nomeCharset);
                return TPassagem::Recusa;
            }
            // The bytes agree for shared characters, but a value may hold one the branch's set
            // lacks, so the data must decide even when the length is enough.
            passagem = TPassagem::SeHouverValor;
        }
        // Only a change from variable to fixed length is refused; CHAR into a longer CHAR is
        // padded on both sides already and passes.
        if (f.tipo == 14 && o.tipo != 14) {
            motivo = QStringLiteral("os textos seriam completados com espaços");
            return TPassagem::Recusa;
        }
        // A shorter branch column, such as VARCHAR(60) into VARCHAR(40), needs the data check by
        // itself; otherwise the character set's verdict stands.
        return f.tamanho < o.tamanho ? TPassagem::SeHouverValor : passagem;
    }
    // A date into a timestamp keeps it; anything else between kinds, or between blobs of another
    // subtype or character set, stores the values otherwise.
    if (o.tipo == 12 && f.tipo == 35)
        return TPassagem::Exata;
    motivo = QStringLiteral("os valores seriam gravados com outro tipo");
    return TPassagem::Recusa;
}

std::vector<TDiferencaEsquema> Compara(const TColunas& naOrigem, const TColunas& naFilial, const QStringList& colunasGravadas,
                                       const std::vector<TRegraCampo>& regras)
{
    // One entry with every name empty stands for the whole missing table; Texto and Mensagem
    // recognise it by its empty coluna.
    if (naFilial.isEmpty())
        return {TDiferencaEsquema{}};
    std::vector<TDiferencaEsquema> diferencas;
    for (const QString& coluna : colunasGravadas) {
        const auto f = naFilial.constFind(coluna);
        if (f == naFilial.constEnd()) {
            // An empty naFilial beside a filled coluna is how Texto and Mensagem recognise a
            // missing column.
            diferencas.push_back({coluna, {}, {}, TDiferencaEsquema::TTipo::FaltaColuna, {}, {}, false});
            continue;
        }
        const auto o = naOrigem.constFind(coluna);
        // With no source declaration there is nothing to compare, so the column yields no entry.
        if (o == naOrigem.constEnd())
            continue;
        QString motivo;
        TPassagem passagem = Passagem(*o, *f, motivo);
        const auto regra = std::find_if(regras.begin(), regras.end(), [&](const TRegraCampo& r) { return r.campo == coluna; });
        // A fixed text or a rewritten code is the rule's own, not the source's value; a value bound as
        // text is the source's text, and a NULL becomes an empty text.
        const bool doValor = regra == regras.end() || regra->tipo == TRegraCampo::Texto;
        // Only the data-dependent verdict is lifted, because the source's values are not what gets
        // written. A Recusa stands whatever the rule.
        if (passagem == TPassagem::SeHouverValor && !doValor)
            passagem = TPassagem::Exata;
        // Any rule on the column, Texto included, rules out the null check. Without one, a
        // nullable source feeding a NOT NULL column must be counted.
        const bool nulos = regra == regras.end() && f->naoNulo && !o->naoNulo;
        // Identical types can still go on from here when the nulls alone need checking.
        if (passagem == TPassagem::Exata && !nulos)
            continue;
        // The character sets are named when they differ; NOT NULL when only the branch has it.
        const bool charsets = o->charset != f->charset;
        QString tipoFilial = NomeTipo(*f, charsets), tipoOrigem = NomeTipo(*o, charsets);
        if (f->naoNulo != o->naoNulo) {
            tipoFilial += f->naoNulo ? QStringLiteral(" NOT NULL") : QString();
            tipoOrigem += o->naoNulo ? QStringLiteral(" NOT NULL") : QString();
        }
        // Built as a refusal and turned into a conditional entry below if the types allow it. A
        // refused column skips the null check, as its rows would not change the outcome.
        TDiferencaEsquema d{coluna, tipoFilial, tipoOrigem, TDiferencaEsquema::TTipo::Recusa, motivo, {}, false};
        if (passagem != TPassagem::Recusa) {
            d.tipo = TDiferencaEsquema::TTipo::SeHouverValor;
            d.motivo.clear();
            // Empty when only nulls are in doubt, which tells ConfirmaPelosValores to leave out
            // the cast. The character set is named even when both sides agree, so that the cast
            // does not fall back on a default set.
            d.tipoCast = passagem == TPassagem::SeHouverValor ? NomeTipo(*f, true) : QString();
            d.conferirNulos = nulos;
        }
        diferencas.push_back(std::move(d));
    }
    return diferencas;
}

} // namespace

// Movement tables have a fixed column list and never touch selecao, so it may be null for them.
// For the others a null selecao gives an empty list, and nothing would be compared.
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

// The name must be spelled as the catalogue stores it, upper case for unquoted names. Views are
// listed in RDB$RELATIONS too and count as present. COUNT returns one row even for no match, so
// the field can be read without testing Eof.
bool TemTabela(TIBDatabase& banco, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :TABELA"));
    q.ParamByName(QStringLiteral("TABELA")).SetAsString(tabela);
    q.Open();
    return q.Fields(0).AsInteger() > 0;
}

QString TDiferencaEsquema::Texto() const
{
    // The column is tested before the type, because a missing table leaves both empty and would
    // otherwise be reported as a missing column with no name.
    if (coluna.isEmpty())
        return QStringLiteral("falta a tabela");
    if (naFilial.isEmpty())
        return QStringLiteral("falta a coluna %1").arg(coluna);
    return QStringLiteral("a coluna %1 é %2 na filial e %3 na origem").arg(coluna, naFilial, naOrigem);
}

// Same cases as Texto, but with the table in each text, since RecusaDoEsquema joins messages of
// several tables into one line.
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

std::vector<TDiferencaEsquema> DiferencasDeEsquema(TIBDatabase& origem, TIBDatabase& filial, const QString& tabela,
                                                   const QStringList& colunasGravadas, const std::vector<TRegraCampo>& regras)
{
    const TColunas naFilial = Declaracoes(filial, {tabela}).value(tabela);
    // Returning here spares the request to the source when the branch has no such table.
    if (naFilial.isEmpty())
        return {TDiferencaEsquema{}};
    return Compara(Declaracoes(origem, {tabela}).value(tabela), naFilial, colunasGravadas, regras);
}

// Rewrites the list in place: conditional entries stay only if the source's rows confirm the
// problem, and the others pass through in their order. selecao must be usable as a subquery and
// expose each checked column under its own name.
void ConfirmaPelosValores(TIBDatabase& origem, const QString& selecao, std::vector<TDiferencaEsquema>& diferencas)
{
    std::vector<TDiferencaEsquema> mantidas;
    for (TDiferencaEsquema& d : diferencas) {
        if (d.tipo != TDiferencaEsquema::TTipo::SeHouverValor) {
            mantidas.push_back(std::move(d));
            continue;
        }
        // The engine itself says whether a value fits: the cast into the branch's type raises exactly
        // the error the insert would (a text too long, a number out of range, a character the other
        // set lacks). One query for the whole column.
        const QString coluna = QStringLiteral("S.") + d.coluna;
        TIBQuery q;
        q.SetDatabase(&origem);
        // Nulls are all rows minus the rows with a value: 100 rows with 97 values give 3. The
        // second count is never read; it only forces the cast on every row. The line breaks around
        // the selection keep a closing line comment in it from swallowing the parenthesis.
        q.SQL().SetText(QStringLiteral("SELECT %1, %2 FROM (\n%3\n) S")
                            .arg(d.conferirNulos ? QStringLiteral("COUNT(*) - COUNT(%1)").arg(coluna) : QStringLiteral("0"),
                                 d.tipoCast.isEmpty() ? QStringLiteral("0") : QStringLiteral("COUNT(CAST(%1 AS %2))").arg(coluna, d.tipoCast),
                                 selecao));
        // The aggregate has to go through all rows before it returns, so a failing cast surfaces
        // here and the null count is then not reached. Any EDatabaseError keeps the entry, with
        // the engine's text as the reason.
        try {
            q.Open();
            if (const qint64 nulos = q.Fields(0).AsInteger(); nulos > 0)
                d.motivo = nulos == 1 ? QStringLiteral("1 linha da origem tem %1 nulo").arg(d.coluna)
                                      : QStringLiteral("%1 linhas da origem têm %2 nulo").arg(nulos).arg(d.coluna);
        } catch (const EDatabaseError& erro) {
            QString texto = erro.EngineText();
            texto.replace(u'\n', u' ');
            d.motivo = QStringLiteral("há na origem valores que não cabem (%1)").arg(texto);
        }
        // Compara cleared motivo for these entries, so one still empty means that no row stood in
        // the way, and the difference is dropped.
        if (!d.motivo.isEmpty())
            mantidas.push_back(std::move(d));
    }
    diferencas = std::move(mantidas);
}

// Returns the refusals joined in one line, or an empty text when there are none. Missing columns
// and value-dependent entries are not reported, and no row of the tables is read.
QString RecusaDoEsquema(TIBDatabase& origem, TIBDatabase& filial, const std::vector<TTabelaFilial>& tabelas)
{
    QStringList nomes;
    // The same table may come more than once with different rules: its name is requested once, but
    // the loop below compares each entry.
    for (const TTabelaFilial& tabela : tabelas)
        if (!nomes.contains(tabela.tabela))
            nomes << tabela.tabela;
    const QHash<QString, TColunas> naOrigem = Declaracoes(origem, nomes);
    const QHash<QString, TColunas> naFilial = Declaracoes(filial, nomes);
    QStringList recusas;
    for (const TTabelaFilial& tabela : tabelas) {
        // What the copier's selection (its table's every column, "T.*") writes, in the table's order.
        const TColunas origemTabela = naOrigem.value(tabela.tabela);
        QStringList colunas;
        if (tabela.movimentos) {
            colunas = ColunasGravadas(tabela, nullptr);
        } else {
            // The map is ordered by name, so position and name are paired and sorted; equal
            // positions fall back to the name.
            std::vector<std::pair<int, QString>> ordem;
            for (auto it = origemTabela.constBegin(); it != origemTabela.constEnd(); ++it)
                ordem.emplace_back(it->posicao, it.key());
            std::sort(ordem.begin(), ordem.end());
            for (const auto& [posicao, nome] : ordem)
                colunas << nome;
        }
        for (const TDiferencaEsquema& d : Compara(origemTabela, naFilial.value(tabela.tabela), colunas, tabela.regras))
            if (d.tipo == TDiferencaEsquema::TTipo::Recusa)
                recusas << d.Mensagem(tabela.tabela) + (d.motivo.isEmpty() ? QString() : QStringLiteral(" (") + d.motivo + u')');
    }
    return recusas.join(QStringLiteral("; "));
}

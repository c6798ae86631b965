#include "ErroGravacao.h"

#include "IBQuery.h"
#include "ValueText.h"

#include <QRegularExpression>

#include <cmath>
#include <vector>

namespace {

// The columns that name a row of the branch's tables, in the order they are shown.
const QStringList kIdentificadoras = {QStringLiteral("DOCUMENTO"), QStringLiteral("PARCELA"),   QStringLiteral("CODPROD"),
                                      QStringLiteral("CODCLIENTE"), QStringLiteral("CODFORNEC"), QStringLiteral("SEQUENCIA")};
constexpr int kPrimeirasColunas = 3;
constexpr int kTamanhoValor = 40;  // a value longer than this is cut in the message

struct TColuna {
    QString nome;
    int tipo = 0, tamanho = 0, escala = 0, charset = 0;
};

std::vector<TColuna> Colunas(TIBDatabase& banco, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral(
        "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), "
        "COALESCE(F.RDB$FIELD_SCALE, 0), COALESCE(F.RDB$CHARACTER_SET_ID, 0) FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = :TABELA"));
    q.ParamByName(QStringLiteral("TABELA")).SetAsString(tabela);
    std::vector<TColuna> colunas;
    for (q.Open(); !q.Eof(); q.Next())
        colunas.push_back({q.Fields(0).AsString(), int(q.Fields(1).AsInteger()), int(q.Fields(2).AsInteger()),
                           int(q.Fields(3).AsInteger()), int(q.Fields(4).AsInteger())});
    return colunas;
}

// The parameter of a column: ":PNAME" in the copiers' INSERTs, ":NAME" in the others.
TParam* Parametro(TIBQuery& insert, const QString& coluna)
{
    TParam* p = insert.FindParam(QStringLiteral("P") + coluna);
    return p ? p : insert.FindParam(coluna);
}

QString Coluna(const QString& parametro)
{
    return parametro.startsWith(u'P') ? parametro.mid(1) : parametro;
}

QString Valor(const TParam& p)
{
    if (p.IsNull())
        return QStringLiteral("NULL");
    QString texto = valuetext::ToText(p.AsVariant());
    if (texto.size() > kTamanhoValor)
        texto = texto.left(kTamanhoValor) + QStringLiteral("…");
    return texto;
}

// The column of the row the engine's text points at, or the empty text.
QString ColunaDoErro(TIBQuery& insert, const QString& tabela, const QString& texto)
{
    static const QRegularExpression kColunaNomeada(QStringLiteral("column \"[^\"]*\"\\.\"([^\"]+)\""));
    static const QRegularExpression kDesconhecida(QStringLiteral("Column unknown\\s*-\\s*([A-Za-z0-9_$]+)"));
    static const QRegularExpression kTamanho(QStringLiteral("expected length (\\d+)"));
    if (const auto m = kColunaNomeada.match(texto); m.hasMatch())
        return m.captured(1);
    if (const auto m = kDesconhecida.match(texto); m.hasMatch())
        return m.captured(1);
    const bool truncado = texto.contains(QStringLiteral("string right truncation"));
    const bool foraDaFaixa = texto.contains(QStringLiteral("out of range")) || (!truncado && texto.contains(QStringLiteral("numeric overflow")));
    const bool translitera = texto.contains(QStringLiteral("transliterate"));
    if (!truncado && !foraDaFaixa && !translitera)
        return {};
    if (!insert.Database())
        return {};
    const auto tamanho = kTamanho.match(texto);
    for (const TColuna& c : Colunas(*insert.Database(), tabela)) {
        const TParam* p = Parametro(insert, c.nome);
        if (!p || p->IsNull())
            continue;
        const QVariant v = p->AsVariant();
        const bool ehTexto = c.tipo == 14 || c.tipo == 37 || c.tipo == 40;
        if (truncado && ehTexto) {
            // Blanks beyond the length are cut without an error: only what is left counts.
            QString s = valuetext::ToText(v);
            while (s.endsWith(u' '))
                s.chop(1);
            if (s.size() > c.tamanho && (!tamanho.hasMatch() || tamanho.captured(1).toInt() == c.tamanho))
                return c.nome;
        } else if (foraDaFaixa && (c.tipo == 7 || c.tipo == 8 || c.tipo == 16)) {
            const double bruto = c.tipo == 7 ? 32767.0 : c.tipo == 8 ? 2147483647.0 : 9.2233720368547758e18;
            if (std::fabs(valuetext::ToFloat(v)) > bruto / std::pow(10.0, -c.escala))
                return c.nome;
        } else if (translitera && ehTexto && c.charset != int(p->CharsetId()) && c.charset > 1) {
            for (const QChar ch : valuetext::ToText(v))
                if (ch.unicode() > 0x7F)
                    return c.nome;
        }
    }
    return {};
}

} // namespace

EDatabaseError ErroNaGravacao(TIBQuery& insert, const QString& tabela, const EDatabaseError& erro)
{
    const QString texto = erro.EngineText();
    QString coluna;
    try {
        coluna = ColunaDoErro(insert, tabela, texto);
    } catch (const std::exception&) {
        // The connection may be what failed: the table and the row are still known.
    }
    QString local = QStringLiteral("Na gravação da tabela ") + tabela;
    if (!coluna.isEmpty())
        local += QStringLiteral(", coluna ") + coluna;
    // A statement the table cannot take fails whatever the row; any other error is the row's own.
    if (!texto.contains(QStringLiteral("Column unknown")) && !texto.contains(QStringLiteral("Table unknown"))) {
        QStringList valores;
        for (const QString& nome : kIdentificadoras)
            if (const TParam* p = Parametro(insert, nome))
                valores << nome + u'=' + Valor(*p);
        if (valores.isEmpty())
            for (int i = 0; i < insert.ParamCount() && i < kPrimeirasColunas; ++i) {
                const TParam& p = insert.Params(i);
                valores << Coluna(p.Name()) + u'=' + Valor(p);
            }
        if (!valores.isEmpty())
            local += QStringLiteral(", linha ") + valores.join(QStringLiteral(", "));
    }
    // After the engine's text, which callers and operators already know to look for.
    return EDatabaseError(erro.Message() + u'\r' + local + u'.', erro.Codes(), erro.EngineText(), erro.OsError());
}

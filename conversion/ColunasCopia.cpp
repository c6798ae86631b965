/*
 * Reads the stored columns of tables from the engine's system tables and turns each one into an
 * SQL type declaration with its byte sizes. ColunasDasTabelas runs a single query, passes each row
 * through TipoDeclarado and TamanhoFixo, and gathers the results by table name. A column type that
 * cannot be declared raises, so the caller never gets a partial map.
 */
#include "ColunasCopia.h"

#include "CatalogoCopias.h"
#include "CopiaFilial.h"
#include "IBDatabase.h"
#include "IBQuery.h"

namespace copias {

namespace {

// Zero means no fixed width, and the caller then sizes the column as a blob or as text. A
// fixed-size type added to TipoDeclarado needs its width here too, or it would be sized as text.
int TamanhoFixo(int tipo)
{
    switch (tipo) {
    case 7: return 2;
    case 8: case 10: case 12: case 13: return 4;
    case 16: case 27: case 35: return 8;
    case 23: return 1;
    default: return 0;
    }
}

QString TipoDeclarado(int tipo, int subtipo, int tamanho, int precisao, int escala, int caracteres, int segmento,
                      const QString& charset, unsigned dialeto)
{
    const QString cs = charset.isEmpty() ? QStringLiteral("NONE") : charset;
    // The catalogue keeps the scale negative: type 8 with subtype 1, precision 9 and scale -2
    // gives two places and NUMERIC(9,2).
    const int casas = -escala;
    const QString numerico = subtipo == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC");
    switch (tipo) {
    case 7:
        // A precision of zero falls back to the digits the storage can always hold: 4 here, 9 and
        // 18 for the wider integers.
        return casas > 0 ? QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 0 ? precisao : 4).arg(casas) : QStringLiteral("SMALLINT");
    case 8:
        return casas > 0 ? QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 0 ? precisao : 9).arg(casas) : QStringLiteral("INTEGER");
    case 16:
        return casas > 0 ? QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 0 ? precisao : 18).arg(casas) : QStringLiteral("BIGINT");
    case 27:
        // In dialect 1 a NUMERIC wider than 9 digits is stored as a double with its scale: declared so again.
        if (casas > 0 && dialeto == 1)
            return QStringLiteral("%1(%2,%3)").arg(numerico).arg(precisao > 9 ? precisao : 15).arg(casas);
        return QStringLiteral("DOUBLE PRECISION");
    case 10:
        return QStringLiteral("FLOAT");
    case 12:
        return QStringLiteral("DATE");
    case 13:
        return QStringLiteral("TIME");
    case 35:
        // Dialect 1 has the date with its time under the name DATE.
        return dialeto == 1 ? QStringLiteral("DATE") : QStringLiteral("TIMESTAMP");
    case 23:
        return QStringLiteral("BOOLEAN");
    case 14:
        // The declaration counts characters while the catalogue's length counts bytes, so the byte
        // length serves only when no character count is recorded.
        return QStringLiteral("CHAR(%1) CHARACTER SET %2").arg(caracteres > 0 ? caracteres : tamanho).arg(cs);
    case 37:
        return QStringLiteral("VARCHAR(%1) CHARACTER SET %2").arg(caracteres > 0 ? caracteres : tamanho).arg(cs);
    case 261:
        if (subtipo == 1)
            return QStringLiteral("BLOB SUB_TYPE 1 SEGMENT SIZE %1 CHARACTER SET %2").arg(segmento > 0 ? segmento : 80).arg(cs);
        return QStringLiteral("BLOB SUB_TYPE %1 SEGMENT SIZE %2").arg(subtipo).arg(segmento > 0 ? segmento : 80);
    default:
        throw ECopiaImpossivel(QStringLiteral("a coluna é de um tipo que a cópia não conhece (%1)").arg(tipo));
    }
}

} // namespace

std::map<QString, std::vector<TColuna>> ColunasDasTabelas(TIBDatabase& banco, const QStringList& tabelas)
{
    QStringList nomes;
    // The names go into the IN list as literals, so the list must hold at least one table for the
    // SQL to be valid.
    for (const QString& t : tabelas)
        nomes << Literal(t);
    TIBQuery q;
    q.SetDatabase(&banco);
    // The LEFT JOIN keeps columns that have no character set, such as numbers.
    q.SQL().SetText(QStringLiteral(
        "SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SUB_TYPE, 0), "
        "F.RDB$FIELD_LENGTH, COALESCE(F.RDB$FIELD_PRECISION, 0), COALESCE(F.RDB$FIELD_SCALE, 0), "
        "COALESCE(F.RDB$CHARACTER_LENGTH, 0), COALESCE(F.RDB$SEGMENT_LENGTH, 0), TRIM(CS.RDB$CHARACTER_SET_NAME), COALESCE(CS.RDB$BYTES_PER_CHARACTER, 1) "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
        "WHERE RF.RDB$RELATION_NAME IN (%1) AND F.RDB$COMPUTED_BLR IS NULL "
        "ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION")
                        .arg(nomes.join(QStringLiteral(", "))));
    q.Open();
    std::map<QString, std::vector<TColuna>> colunas;
    const unsigned dialeto = banco.DatabaseSQLDialect();
    for (; !q.Eof(); q.Next()) {
        const QString tipo = TipoDeclarado(static_cast<int>(q.Fields(2).AsInteger()), static_cast<int>(q.Fields(3).AsInteger()),
                                           static_cast<int>(q.Fields(4).AsInteger()), static_cast<int>(q.Fields(5).AsInteger()),
                                           static_cast<int>(q.Fields(6).AsInteger()), static_cast<int>(q.Fields(7).AsInteger()),
                                           static_cast<int>(q.Fields(8).AsInteger()), q.Fields(9).AsString(), dialeto);
        const int codigo = static_cast<int>(q.Fields(2).AsInteger());
        const int fixo = TamanhoFixo(codigo);
        // Text gets two bytes more for its length prefix: a 30-byte VARCHAR counts as 32.
        const int maximo = fixo > 0 ? fixo : codigo == 261 ? 8 : static_cast<int>(q.Fields(4).AsInteger()) + 2;
        QString curto;
        if (codigo == 261) {
            const int subtipo = static_cast<int>(q.Fields(3).AsInteger());
            const QString cs = q.Fields(9).AsString();
            // OCTETS keeps binary bytes untranslated. Text qualifies only at one byte per
            // character, where kBlobCurto characters are also kBlobCurto bytes.
            if (subtipo == 0)
                curto = QStringLiteral("VARCHAR(%1) CHARACTER SET OCTETS").arg(kBlobCurto);
            else if (subtipo == 1 && q.Fields(10).AsInteger() == 1)
                curto = QStringLiteral("VARCHAR(%1) CHARACTER SET %2").arg(kBlobCurto).arg(cs.isEmpty() ? QStringLiteral("NONE") : cs);
        }
        // The values follow the order of TColuna's fields, so reordering that struct would
        // misplace them.
        colunas[q.Fields(0).AsString()].push_back({q.Fields(1).AsString(), tipo, fixo, maximo, curto});
    }
    q.Close();
    return colunas;
}

} // namespace copias

// Code-table lookups of the toolkit: each returns the code under which a text stands in one code table
// of cnBanco, adding the row when none matches. They run on QAuxiliar, in the connection's default
// transaction. Keys always travel as bound parameters, so a quote in a name is just a character.
#include "classConversao.h"

#include "Texto.h"

#include "Errors.h"
#include "FrontEnd.h"
#include "IBQuery.h"

namespace {

using texto::Aparado;
using texto::MaiusculasAaZ;

bool IsDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// How a table numbers its rows: its name (for messages), the width of its code column and the code
// of its first row.
struct CodeRule {
    const char* table;
    int width;
    const char* first;
};

constexpr CodeRule kClasFisc{"CLASFISC", 4, "0001"};
constexpr CodeRule kCidades{"CIDADES", 5, "00001"};
constexpr CodeRule kGruprod{"GRUPROD", 3, "001"};
constexpr CodeRule kPaises{"PAISES", 4, "0001"};
constexpr CodeRule kClasCli{"CLASCLI", 3, "001"};
constexpr CodeRule kLocalProd{"LOCALPROD", 8, "00000001"};
constexpr CodeRule kCadFabr{"CADFABR", 5, "00001"};
constexpr CodeRule kFamilia{"FAMILIA", 2, "01"};

// A group or subgroup code given by the caller, as a number. Only digits, and at most 999: a wider code
// cannot be stored in the 3-character columns, and keeping its last three digits would name another group.
int GivenCode(const QString& code)
{
    bool ok = IsDigits(code);
    const int value = ok ? code.toInt(&ok) : 0;
    if (!ok || value > 999)
        throw EVelmoraError(QStringLiteral("O código '%1' não é um número inteiro de 0 a 999.").arg(code));
    return value;
}

// The code that follows the highest one stored. A table whose codes are all used up raises: a code one
// digit wider would not fit the column, and a cut one would repeat an existing code.
QString NextCode(TConversao& toolkit, const CodeRule& rule, const QString& highest)
{
    if (highest.isEmpty())
        return QString::fromLatin1(rule.first);
    const QString digits = Aparado(highest);
    bool ok = IsDigits(digits);
    const qint64 value = ok ? digits.toLongLong(&ok) : 0;
    if (!ok)
        throw EVelmoraError(QStringLiteral("O maior código da tabela %1, '%2', não é um número inteiro.")
                                .arg(QLatin1String(rule.table), highest));
    const QString next = toolkit.StrZero(QString::number(value + 1), rule.width);
    if (next.size() > rule.width)
        throw EVelmoraError(QStringLiteral("A tabela %1 não tem mais códigos livres: o próximo, %2, não cabe em %3 dígitos.")
                                .arg(QLatin1String(rule.table), next)
                                .arg(rule.width));
    return next;
}

} // namespace

QString TConversao::FRetornaCodClasFis(const QString& ClasFis)
{
    const QString ncm = Aparado(ClasFis).left(8);
    if (ncm.isEmpty())
        return QString();
    // Looked up by the same eight characters that are stored, so that a padded or longer code finds the
    // row that an earlier call added instead of adding another one.
    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(
        QStringLiteral(" SELECT CODCLASFIS FROM CLASFISC                     WHERE CODIGONCM = :CODIGONCM"));
    QAuxiliar->ParamByName(QStringLiteral("CODIGONCM")).SetAsString(ncm);
    QAuxiliar->Open();
    if (!QAuxiliar->IsEmpty())
        return QAuxiliar->FieldByName(QStringLiteral("CodClasFis")).AsString();

    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(QStringLiteral(" Select Max(CODCLASFIS) as CodClasFis From CLASFISC "));
    QAuxiliar->Open();
    const QString code = NextCode(*this, kClasFisc, QAuxiliar->FieldByName(QStringLiteral("CodClasFis")).AsString());

    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(QStringLiteral(" Insert Into CLASFISC (CodClasFis, CodigoNCM, CodNBM, CODNATRECEITA     )             "
                                            "VALUES   (:CodClasFis, :CodigoNCM, :CodNBM, :CODNATRECEITA )"));
    QAuxiliar->ParamByName(QStringLiteral("CodClasFis")).SetAsString(code);
    QAuxiliar->ParamByName(QStringLiteral("CodigoNCM")).SetAsString(ncm);
    QAuxiliar->ParamByName(QStringLiteral("CodNBM")).SetAsString(ncm);
    QAuxiliar->ParamByName(QStringLiteral("CODNATRECEITA")).SetAsString(QStringLiteral("999"));
    QAuxiliar->ExecSQL();
    return code;
}

QString TConversao::FCidade(const QString& Cidade, const QString& Estado)
{
    const QString city = MaiusculasAaZ(Cidade);
    const QString state = MaiusculasAaZ(Estado);
    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(QStringLiteral(" SELECT CODCIDADE FROM CIDADES                      WHERE CIDADE = :CIDADE"
                                            "    AND ESTADO = :ESTADO"));
    QAuxiliar->ParamByName(QStringLiteral("CIDADE")).SetAsString(city);
    QAuxiliar->ParamByName(QStringLiteral("ESTADO")).SetAsString(state);
    QAuxiliar->Open();
    if (!QAuxiliar->IsEmpty())
        return QAuxiliar->FieldByName(QStringLiteral("CODCIDADE")).AsString();

    // "BHTE" is how the old system abbreviated Belo Horizonte: reuse that city's code, whatever its state.
    if (Cidade == u"BHTE") {
        QAuxiliar->Close();
        QAuxiliar->SQL().SetText(QStringLiteral(" SELECT CODCIDADE                      FROM CIDADES                       "
                                                "WHERE CIDADE = 'BELO HORIZONTE' "));
        QAuxiliar->Open();
        if (!QAuxiliar->IsEmpty())
            return QAuxiliar->FieldByName(QStringLiteral("CODCIDADE")).AsString();
    }

    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(QStringLiteral(" SELECT MAX(CODCIDADE) AS CODCIDADE     FROM CIDADES                      "));
    QAuxiliar->Open();
    const QString code = NextCode(*this, kCidades, QAuxiliar->FieldByName(QStringLiteral("CODCIDADE")).AsString());

    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(
        QStringLiteral(" INSERT INTO CIDADES (CODCIDADE, CIDADE, ESTADO)                  VALUES (:CODCIDADE, :CIDADE, :ESTADO) "));
    QAuxiliar->ParamByName(QStringLiteral("CODCIDADE")).SetAsString(code);
    QAuxiliar->ParamByName(QStringLiteral("CIDADE")).SetAsString(city);
    QAuxiliar->ParamByName(QStringLiteral("ESTADO")).SetAsString(state);
    QAuxiliar->ExecSQL();
    return code;
}

namespace {

// The statements of a code table looked up by one description column and numbered by the highest code.
struct DescribedTable {
    CodeRule rule;
    const char* codeColumn;
    const char* keyParam;   // the lookup's parameter, also the insert's parameter for the description
    const char* lookup;
    const char* highest;
    const char* insert;
};

const DescribedTable kGrupo{kGruprod, "CODGRUPO", "DESCRICAO",
                            " SELECT CODGRUPO        FROM GRUPROD        WHERE DESCRICAO =  :DESCRICAO",
                            " SELECT MAX(CODGRUPO) AS CODGRUPO    FROM GRUPROD                   ",
                            " INSERT INTO GRUPROD (CODGRUPO, DESCRICAO)                VALUES  (:CODGRUPO, :DESCRICAO) "};
const DescribedTable kPais{kPaises, "CODPAIS", "NOMEPAIS",
                           " SELECT CODPAIS        FROM PAISES        WHERE NOMEPAIS =  :NOMEPAIS",
                           " SELECT MAX(CODPAIS) AS CODPAIS    FROM PAISES                  ",
                           " INSERT INTO PAISES (CODPAIS, NOMEPAIS)                VALUES (:CODPAIS, :NOMEPAIS) "};
const DescribedTable kClasseCliente{kClasCli, "CODCLASCLI", "DESCRICAO",
                                    " SELECT CODCLASCLI        FROM CLASCLI          WHERE DESCRICAO   =  :DESCRICAO",
                                    " SELECT MAX(CODCLASCLI) AS CODCLASCLI    FROM CLASCLI                       ",
                                    " INSERT INTO CLASCLI (CODCLASCLI, DESCRICAO)                 VALUES (:CODCLASCLI, :DESCRICAO) "};
const DescribedTable kLocal{kLocalProd, "CODLOCAL", "DESCRICAO",
                            " SELECT CODLOCAL            FROM LOCALPROD          WHERE DESCRICAO   =    :DESCRICAO",
                            " SELECT MAX(CODLOCAL) AS CODLOCAL       FROM LOCALPROD                    ",
                            " INSERT INTO LOCALPROD (CODLOCAL, DESCRICAO)                 VALUES (:CODLOCAL, :DESCRICAO)   "};

// Finds the code of `key` in a described table or adds the key under the next code. Nothing is caught.
QString FindOrAdd(TConversao& toolkit, TIBQuery& q, const DescribedTable& t, const QString& key)
{
    const QString codeColumn = QLatin1String(t.codeColumn);
    const QString keyParam = QLatin1String(t.keyParam);
    q.Close();
    q.SQL().SetText(QLatin1String(t.lookup));
    q.ParamByName(keyParam).SetAsString(key);
    q.Open();
    if (!q.IsEmpty())
        return q.FieldByName(codeColumn).AsString();

    q.Close();
    q.SQL().SetText(QLatin1String(t.highest));
    q.Open();
    const QString code = NextCode(toolkit, t.rule, q.FieldByName(codeColumn).AsString());

    q.Close();
    q.SQL().SetText(QLatin1String(t.insert));
    q.ParamByName(codeColumn).SetAsString(code);
    q.ParamByName(keyParam).SetAsString(key);
    q.ExecSQL();
    return code;
}

} // namespace

QString TConversao::FGrupo(const QString& Grupo)
{
    return FindOrAdd(*this, *QAuxiliar, kGrupo, MaiusculasAaZ(Grupo));
}

QString TConversao::FPais(const QString& Pais)
{
    return FindOrAdd(*this, *QAuxiliar, kPais, MaiusculasAaZ(Pais.left(60)));
}

QString TConversao::FClasCli(const QString& ClasCli)
{
    return FindOrAdd(*this, *QAuxiliar, kClasseCliente, MaiusculasAaZ(ClasCli.left(20)));
}

QString TConversao::FLocalProd(const QString& LocalProd)
{
    return FindOrAdd(*this, *QAuxiliar, kLocal, MaiusculasAaZ(LocalProd.left(20)));
}

namespace {

// The statements of a table whose description is compared in the letter case given and whose new row
// is committed at once.
struct CommittedTable {
    CodeRule rule;
    const char* codeColumn;
    const char* codeParam;
    const char* keyParam;
    const char* lookup;
    const char* highest;
    const char* insert;
    const char* errorText;
};

const CommittedTable kFabricante{kCadFabr, "CODFABRIC", "PCODFABRIC", "PFABRIC",
                                 "  SELECT CODFABRIC                   FROM CADFABR                    WHERE DESCRICAO = :PFABRIC    ",
                                 "SELECT MAX(CODFABRIC) AS CODFABRIC   FROM CADFABR                     ",
                                 "INSERT INTO CADFABR (                           CODFABRIC, DESCRICAO)        "
                                 "VALUES(                                    :PCODFABRIC, :PFABRIC)  ",
                                 "Erro ao converter Fabricante. Motivo: "};
const CommittedTable kFamiliaProduto{kFamilia, "CODIGO", "CODIGO", "DESCRICAO",
                                     "  SELECT CODIGO                       FROM FAMILIA                     WHERE DESCRICAO = :DESCRICAO   ",
                                     "SELECT MAX(CODIGO) AS CODIGO   FROM FAMILIA               ",
                                     "INSERT INTO FAMILIA (                            CODIGO,  DESCRICAO)         "
                                     "VALUES(                                    :CODIGO, :DESCRICAO)    ",
                                     "Erro ao converter Família. Motivo: "};

// A failure is shown as a warning and the code reached so far is returned. A new code is returned only
// once its row was inserted: a code whose insert failed names no row, and the caller would store it.
QString FindOrAddCommitted(TConversao& toolkit, TIBQuery& q, const CommittedTable& t, const QString& input)
{
    const QString key = input.left(30);
    const QString codeColumn = QLatin1String(t.codeColumn);
    QString result;
    try {
        q.Close();
        q.SQL().SetText(QLatin1String(t.lookup));
        q.ParamByName(QLatin1String(t.keyParam)).SetAsString(key);
        q.Open();
        result = q.FieldByName(codeColumn).AsString();
        if (q.FieldByName(codeColumn).IsNull() && !input.isEmpty()) {
            q.Close();
            q.SQL().SetText(QLatin1String(t.highest));
            q.Open();
            const TField* highest = q.FindField(codeColumn);
            const QString code = NextCode(toolkit, t.rule, highest && !highest->IsNull() ? highest->AsString() : QString());

            q.Close();
            q.SQL().SetText(QLatin1String(t.insert));
            q.ParamByName(QLatin1String(t.codeParam)).SetAsString(code);
            q.ParamByName(QLatin1String(t.keyParam)).SetAsString(key);
            q.ExecSQL();
            result = code;

            q.SQL().SetText(QStringLiteral("COMMIT"));
            q.ExecSQL();
        }
    } catch (const std::exception& e) {
        Application().MessageDlg(QString::fromUtf8(t.errorText) + u'\r' + MessageOf(e), TMsgDlgType::mtWarning);
    }
    return result;
}

} // namespace

QString TConversao::FFabricante(const QString& Fabricante)
{
    return FindOrAddCommitted(*this, *QAuxiliar, kFabricante, Fabricante);
}

QString TConversao::FFamilia(const QString& Familia)
{
    return FindOrAddCommitted(*this, *QAuxiliar, kFamiliaProduto, Familia);
}

QString TConversao::FGrupoComCodigoPredefinido(const QString& CodGrupo, const QString& Descricao)
{
    const int group = GivenCode(CodGrupo);
    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(QStringLiteral(" SELECT DESCRICAO FROM GRUPROD WHERE CAST(CODGRUPO AS INTEGER) = :CODGRUPO "));
    QAuxiliar->ParamByName(QStringLiteral("CODGRUPO")).SetAsInteger(group);
    QAuxiliar->Open();
    if (QAuxiliar->IsEmpty()) {
        QAuxiliar->Close();
        QAuxiliar->SQL().SetText(
            QStringLiteral(" INSERT INTO GRUPROD (CODGRUPO, DESCRICAO)          VALUES         (:CODGRUPO, :DESCRICAO)  "));
        QAuxiliar->ParamByName(QStringLiteral("CODGRUPO")).SetAsString(StrZero(QString::number(group), 3));
        QAuxiliar->ParamByName(QStringLiteral("DESCRICAO")).SetAsString(MaiusculasAaZ(Descricao.left(30)));
        QAuxiliar->ExecSQL();
    }
    return CodGrupo;
}

QString TConversao::FSubGrupoComCodigoPredefinido(const QString& CodGrupo, const QString& CodSubgrupo, const QString& Descricao)
{
    const int group = GivenCode(CodGrupo);
    const int subgroup = GivenCode(CodSubgrupo);
    QAuxiliar->Close();
    QAuxiliar->SQL().SetText(QStringLiteral(" SELECT DESCRICAO FROM SUBGRUP WHERE CAST(CODGRUPO AS INTEGER) = :CODGRUPO"
                                            "    AND CAST(CODSUBGRUPO AS INTEGER) = :CODSUBGRUPO "));
    QAuxiliar->ParamByName(QStringLiteral("CODGRUPO")).SetAsInteger(group);
    QAuxiliar->ParamByName(QStringLiteral("CODSUBGRUPO")).SetAsInteger(subgroup);
    QAuxiliar->Open();
    if (QAuxiliar->IsEmpty()) {
        QAuxiliar->Close();
        QAuxiliar->SQL().SetText(QStringLiteral(" INSERT INTO SUBGRUP (CODGRUPO, CODSUBGRUPO, DESCRICAO)          "
                                                "VALUES         (:CODGRUPO, :CODSUBGRUPO, :DESCRICAO) "));
        QAuxiliar->ParamByName(QStringLiteral("CODGRUPO")).SetAsString(StrZero(QString::number(group), 3));
        QAuxiliar->ParamByName(QStringLiteral("CODSUBGRUPO")).SetAsString(StrZero(QString::number(subgroup), 3));
        QAuxiliar->ParamByName(QStringLiteral("DESCRICAO")).SetAsString(MaiusculasAaZ(Descricao.left(30)));
        QAuxiliar->ExecSQL();
    }
    return CodSubgrupo;
}

QString TConversao::FUnidade(const QString& VFUNID)
{
    const QString unit = MaiusculasAaZ(VFUNID.left(6));
    try {
        QAuxiliar->SQL().SetText(QStringLiteral("Select UNIDADE from UNIDADES Where UNIDADE = :PUNIDADE"));
        QAuxiliar->ParamByName(QStringLiteral("PUNIDADE")).SetAsString(unit);
        QAuxiliar->Open();
        if (QAuxiliar->IsEmpty()) {
            QAuxiliar->Close();
            QAuxiliar->SQL().SetText(QStringLiteral("Insert Into UNIDADES (UNIDADE) Values(:PUNIDADE)"));
            QAuxiliar->ParamByName(QStringLiteral("PUNIDADE")).SetAsString(unit);
            QAuxiliar->ExecSQL();
        }
    } catch (const std::exception&) {
        Application().MessageDlg(QStringLiteral("Erro ao converter Unidade."), TMsgDlgType::mtWarning);
    }
    return unit;
}

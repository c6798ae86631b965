#include "classConversao.h"

#include "IBDatabase.h"
#include "IBQuery.h"

#include <QDate>
#include <QLocale>

namespace {

// The statement's head: thirteen segments, each filled with spaces to its width.
QString CabecalhoMovimento()
{
    struct Segmento {
        const char* texto;
        int largura;
    };
    static constexpr Segmento kSegmentos[] = {
        {"INSERT INTO MVGERAL (", 109}, {"CODEMPRESA,", 88}, {"TIPOAGENTE,", 88}, {"CODIGOAGENTE,", 88}, {"DOCUMENTO,", 88},
        {"CODPROD,", 88}, {"CODGRADE,", 88}, {"DT_MOVIMENTO,", 88}, {"TIPOMOV,", 88}, {"QUANTIDADE,", 88},
        {"PRECOCUSTO,", 88}, {"PRECOMEDIO)", 74}, {"VALUES ( ", 9}};
    QString head;
    for (const Segmento& s : kSegmentos)
        head += QString::fromLatin1(s.texto).leftJustified(s.largura, u' ');
    return head;
}

// Today as "DD/MM/YYYY" with the regional date separator in place of each "/".
QString DataDeHoje()
{
    const QString formato = QLocale().dateFormat(QLocale::ShortFormat);
    QString separador = QStringLiteral("/");
    for (const QChar c : formato) {
        if (!c.isLetter()) {
            separador = c;
            break;
        }
    }
    return QDate::currentDate().toString(QStringLiteral("dd") + separador + QStringLiteral("MM") + separador + QStringLiteral("yyyy"));
}

bool SoBrancos(const QString& texto)
{
    for (const QChar c : texto)
        if (c.unicode() > 32)
            return false;
    return true;
}

} // namespace

void TConversao::PGravaEstoqueProduto(TIBDatabase& Banco, const QString& CodEmpresa, const QString& CodProduto, double Estoque,
                                      double PrecoCusto, double PrecoMedio)
{
    // One statement for the object's life, its values bound: a product code can never change what it
    // does, and the numbers reach the table exactly as read.
    if (!qryGravaDados || movimentoBanco_ != &Banco) {
        qryGravaDados = std::make_unique<TIBQuery>();
        qryGravaDados->SetDatabase(&Banco);
        qryGravaDados->SQL().SetText(CabecalhoMovimento() +
                                     QStringLiteral(":CODEMPRESA, :TIPOAGENTE, :CODIGOAGENTE, :DOCUMENTO, :CODPROD, :CODGRADE, "
                                                    ":DT_MOVIMENTO, :TIPOMOV, :QUANTIDADE, :PRECOCUSTO, :PRECOMEDIO) "));
        movimentoBanco_ = &Banco;
    }
    TIBQuery& q = *qryGravaDados;
    q.ParamByName(QStringLiteral("CODEMPRESA")).SetAsString(SoBrancos(CodEmpresa) ? QStringLiteral("00") : CodEmpresa);
    q.ParamByName(QStringLiteral("TIPOAGENTE")).SetAsString(QStringLiteral("F"));
    q.ParamByName(QStringLiteral("CODIGOAGENTE")).SetAsString(QStringLiteral("000000"));
    q.ParamByName(QStringLiteral("DOCUMENTO")).SetAsString(FRemoveCaracter(DataDeHoje()));
    q.ParamByName(QStringLiteral("CODPROD")).SetAsString(CodProduto);
    q.ParamByName(QStringLiteral("CODGRADE")).SetAsString(QStringLiteral("0000"));
    // The movement date goes as a date value: a text such as "14-03-2015" would be read month first.
    q.ParamByName(QStringLiteral("DT_MOVIMENTO")).SetAsVariant(QDate::currentDate());
    q.ParamByName(QStringLiteral("TIPOMOV")).SetAsString(QStringLiteral("04"));
    q.ParamByName(QStringLiteral("QUANTIDADE")).SetAsFloat(Estoque);
    q.ParamByName(QStringLiteral("PRECOCUSTO")).SetAsFloat(PrecoCusto);
    q.ParamByName(QStringLiteral("PRECOMEDIO")).SetAsFloat(PrecoMedio);
    q.ExecSQL();
}

#include "classConversao.h"

#include "Texto.h"

#include "ErroGravacao.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "InsertBatch.h"

#include <QDate>
#include <QDateTime>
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

// The regional date separator: the first character of the short date format that is neither a letter
// nor a blank. A format without one (the C locale writes "d MMM yyyy") gives "/", so that the
// document still comes out as eight digits.
QChar SeparadorData()
{
    const QString formato = QLocale().dateFormat(QLocale::ShortFormat);
    for (const QChar c : formato)
        if (!c.isLetter() && !c.isSpace() && c.unicode() > 32)
            return c;
    return u'/';
}

// QDate::currentDate(), with the zone's rules read only when the day may have changed: the UTC clock
// (which needs no zone) is compared with the span of the local day last found.
QDate Hoje(QDate& hoje, qint64& inicio, qint64& fim)
{
    const qint64 agora = QDateTime::currentMSecsSinceEpoch();
    if (hoje.isValid() && agora >= inicio && agora < fim)
        return hoje;
    hoje = QDate::currentDate();
    const QDateTime comeco = hoje.startOfDay(), amanha = hoje.addDays(1).startOfDay();
    if (comeco.isValid() && amanha.isValid()) {
        inicio = comeco.toMSecsSinceEpoch();
        fim = amanha.toMSecsSinceEpoch();
    } else {
        inicio = fim = 0;  // a day the zone cannot bound: read again next time
    }
    return hoje;
}

} // namespace

const std::vector<std::pair<QString, QString>>& TConversao::CamposFixosMovimento()
{
    static const std::vector<std::pair<QString, QString>> campos = {{QStringLiteral("TIPOAGENTE"), QStringLiteral("F")},
                                                                    {QStringLiteral("CODIGOAGENTE"), QStringLiteral("000000")},
                                                                    {QStringLiteral("CODGRADE"), QStringLiteral("0000")},
                                                                    {QStringLiteral("TIPOMOV"), QStringLiteral("04")}};
    return campos;
}

QStringList TConversao::ColunasMovimento()
{
    return {QStringLiteral("CODEMPRESA"), QStringLiteral("TIPOAGENTE"), QStringLiteral("CODIGOAGENTE"), QStringLiteral("DOCUMENTO"),
            QStringLiteral("CODPROD"),    QStringLiteral("CODGRADE"),   QStringLiteral("DT_MOVIMENTO"), QStringLiteral("TIPOMOV"),
            QStringLiteral("QUANTIDADE"), QStringLiteral("PRECOCUSTO"), QStringLiteral("PRECOMEDIO")};
}

void TConversao::PGravaEstoqueProduto(TIBDatabase& Banco, const QString& CodEmpresa, const QString& CodProduto, double Estoque,
                                      double PrecoCusto, double PrecoMedio)
{
    // One statement for the object's life with its values bound, not written into the text: a product
    // code can never change what the statement does, the numbers reach the table exactly as read
    // whatever the regional decimal separator, and the statement is prepared only once.
    if (!movimento_.query || movimento_.query->Database() != &Banco) {
        PGravaMovimentosPendentes();  // those of the other connection, in their turn
        TMovimento m;
        m.query = std::make_unique<TIBQuery>();
        TIBQuery& q = *m.query;
        q.SetDatabase(&Banco);
        q.SQL().SetText(CabecalhoMovimento() +
                        QStringLiteral(":CODEMPRESA, :TIPOAGENTE, :CODIGOAGENTE, :DOCUMENTO, :CODPROD, :CODGRADE, "
                                       ":DT_MOVIMENTO, :TIPOMOV, :QUANTIDADE, :PRECOCUSTO, :PRECOMEDIO) "));
        for (const auto& [coluna, texto] : CamposFixosMovimento())
            q.ParamByName(coluna).SetAsString(texto);
        m.codEmpresa = &q.ParamByName(QStringLiteral("CODEMPRESA"));
        m.documento = &q.ParamByName(QStringLiteral("DOCUMENTO"));
        m.codProduto = &q.ParamByName(QStringLiteral("CODPROD"));
        m.dtMovimento = &q.ParamByName(QStringLiteral("DT_MOVIMENTO"));
        m.quantidade = &q.ParamByName(QStringLiteral("QUANTIDADE"));
        m.precoCusto = &q.ParamByName(QStringLiteral("PRECOCUSTO"));
        m.precoMedio = &q.ParamByName(QStringLiteral("PRECOMEDIO"));
        m.separadorData = SeparadorData();
        movimento_ = std::move(m);
    }

    TMovimento& m = movimento_;
    // The company code, the document and the date are the same for a run's movements: each parameter
    // is set again only when its value changes.
    const QString codEmpresa = texto::Aparado(CodEmpresa).isEmpty() ? QStringLiteral("00") : CodEmpresa;
    if (m.codEmpresaAtual.isNull() || codEmpresa != m.codEmpresaAtual) {
        m.codEmpresa->SetAsString(codEmpresa);
        m.codEmpresaAtual = codEmpresa;
    }
    // The document is the day's digits: today formatted day, month, year with the regional separator,
    // which FRemoveCaracter then takes out. The text changes only when the day does.
    const QDate hoje = Hoje(m.hoje, m.inicioHoje, m.fimHoje);
    if (hoje.toJulianDay() != m.diaDocumento) {
        const QString separador(m.separadorData);
        m.documento->SetAsString(
            FRemoveCaracter(hoje.toString(QStringLiteral("dd") + separador + QStringLiteral("MM") + separador + QStringLiteral("yyyy"))));
        m.diaDocumento = hoje.toJulianDay();
    }
    m.codProduto->SetAsString(CodProduto);
    // The clock is read again for the movement date, which goes as a date value: a text such as
    // "14-03-2015" would be read by the server month first.
    const QDate dataMovimento = Hoje(m.hoje, m.inicioHoje, m.fimHoje);
    if (dataMovimento.toJulianDay() != m.diaMovimento) {
        m.dtMovimento->SetAsVariant(dataMovimento);
        m.diaMovimento = dataMovimento.toJulianDay();
    }
    m.quantidade->SetAsFloat(Estoque);
    m.precoCusto->SetAsFloat(PrecoCusto);
    m.precoMedio->SetAsFloat(PrecoMedio);
    if (!agrupaMovimentos_) {
        try {
            m.query->ExecSQL();
        } catch (const EDatabaseError& erro) {
            throw ErroNaGravacao(*m.query, QStringLiteral("MVGERAL"), erro);
        }
        return;
    }
    if (!m.lote) {
        m.lote = std::make_unique<TIBInsertBatch>(*m.query, movimentosEsperados_);
        // All but the product and its figures are the same for a run's movements (the day's
        // document and date change only at midnight): a block carries them once.
        for (const QString& coluna : {QStringLiteral("CODEMPRESA"), QStringLiteral("DOCUMENTO"), QStringLiteral("DT_MOVIMENTO")})
            m.lote->KeepsValue(coluna);
        for (const auto& campo : CamposFixosMovimento())
            m.lote->KeepsValue(campo.first);
    }
    try {
        m.lote->Add();
    } catch (const EDatabaseError& erro) {
        // The batch leaves the failing row's values in the statement's parameters.
        throw ErroNaGravacao(*m.query, QStringLiteral("MVGERAL"), erro);
    }
}

void TConversao::PAgrupaMovimentos(qint64 esperados)
{
    agrupaMovimentos_ = true;
    movimentosEsperados_ = esperados;
}

qint64 TConversao::PGravaMovimentosPendentes()
{
    try {
        return movimento_.lote ? movimento_.lote->Flush() : 0;
    } catch (const EDatabaseError& erro) {
        throw ErroNaGravacao(*movimento_.query, QStringLiteral("MVGERAL"), erro);
    }
}

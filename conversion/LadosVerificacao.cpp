/*
 * Reads the two sides of a table comparison and describes each column's value, for hashing and for
 * the report. The branch side is built first, because its column list is what the expected side is
 * built from. The expected side then pairs each column with a value source and a comparison mode,
 * and those modes have to reach the branch side through SetModos() before its Hash(), which
 * indexes them by column. Both sides walk forward only, so a row's text has to be taken before
 * moving on.
 */
#include "LadosVerificacao.h"

#include "classConversao.h"

#include <QDateTime>
#include <QStringList>

#include <array>

namespace verificacao {

namespace {

// The columns of a movement that come from the clock, left out of its comparison.
const QStringList kColunasDoRelogio = {QStringLiteral("DOCUMENTO"), QStringLiteral("DT_MOVIMENTO")};
// The movement's columns that the writer fills from its numbers, in the writer's order.
const std::array<QString, 3> kColunasNumericasMovimento = {QStringLiteral("QUANTIDADE"), QStringLiteral("PRECOCUSTO"),
                                                           QStringLiteral("PRECOMEDIO")};

} // namespace

// Milliseconds appear only when they are not zero: half past eight gives 08:30:00, and
// 08:30:00.250 with a quarter second more.
QString TextoDoValor(const TField& f)
{
    const QVariant v = f.AsVariant();
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate);
    case QMetaType::QTime:
        return v.toTime().toString(v.toTime().msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime: {
        const QDateTime momento = v.toDateTime();
        return momento.toString(momento.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default:
        return f.AsString();
    }
}

// The mark comes on top of the limit: 60 characters pass unchanged, 61 become 63.
QString Curto(const QString& valor)
{
    constexpr int kMaximo = 60;
    return valor.size() > kMaximo ? valor.left(kMaximo) + QStringLiteral("...") : valor;
}

// The callback is held by reference, so the caller's std::function must outlive this object.
TLadoFilial::TLadoFilial(TIBDatabase& banco, const TTabelaFilial& tabela, const std::function<void()>& linhaLida) : linhaLida_(linhaLida)
{
    q_.SetDatabase(&banco);
    q_.SetUniDirectional(true);
    q_.SQL().SetText(QStringLiteral("SELECT * FROM ") + tabela.tabela);
    q_.Open();
    // The selection's own index is kept because skipped columns shift the positions: with
    // DOCUMENTO as field 0, the next column is colunas_[0] but still field 1.
    for (int i = 0; i < q_.FieldCount(); ++i) {
        const TField& f = q_.Fields(i);
        if (!(tabela.movimentos && kColunasDoRelogio.contains(f.FieldName())))
            colunas_.push_back({f.FieldName(), f.SqlType(), i});
    }
}

QString TLadoFilial::Texto(size_t colunas)
{
    QStringList partes;
    for (size_t i = 0; i < colunas_.size() && i < colunas; ++i) {
        const TColuna& c = colunas_[i];
        const TField& f = q_.Fields(c.indice);
        partes << c.nome + u'=' + (f.IsNull() ? QStringLiteral("NULL") : Curto(c.fixo() ? f.AsString().trimmed() : TextoDoValor(f)));
    }
    return partes.join(QStringLiteral(" | "));
}

// The selection is prepared before the columns are resolved, since valores_ keeps pointers to the
// fields of q_ and reads them again at each row. valores_ and modos_ run parallel to colunas_.
TLadoEsperado::TLadoEsperado(TIBDatabase& banco, const TTabelaFilial& tabela, const std::vector<TColuna>& colunas,
                             const std::function<void()>& linhaLida)
    : linhaLida_(linhaLida), colunas_(colunas)
{
    q_.SetDatabase(&banco);
    q_.SetUniDirectional(true);
    AbreSelecao(q_, tabela.selecao);
    for (const TColuna& coluna : colunas_) {
        TModo modo = TModo::Bytes;
        valores_.push_back(tabela.movimentos ? ValorDoMovimento(coluna, *tabela.movimentos, modo)
                                             : ValorDaSelecao(coluna, tabela.regras, modo));
        modos_.push_back(modo);
    }
}

QString TLadoEsperado::Texto()
{
    QStringList partes;
    for (size_t c = 0; c < colunas_.size(); ++c) {
        const TValorEsperado& v = valores_[c];
        QString valor;
        if (v.fonte == TValorEsperado::Nulo || (v.fonte == TValorEsperado::Campo && v.campo->IsNull()))
            valor = QStringLiteral("NULL");
        else if (v.fonte == TValorEsperado::NumeroDoCampo)
            valor = QString::number(v.campo->AsFloat(), 'g', 15);
        else if (v.fonte == TValorEsperado::Campo && !colunas_[c].fixo())
            valor = Curto(TextoDoValor(*v.campo));
        else
            valor = Curto(colunas_[c].fixo() ? Texto(v).trimmed() : Texto(v));
        partes << colunas_[c].nome + u'=' + valor;
    }
    return partes.join(QStringLiteral(" | "));
}

TValorEsperado TLadoEsperado::ValorDaSelecao(const TColuna& coluna, const std::vector<TRegraCampo>& regras, TModo& modo)
{
    const TField* campo = q_.FindField(coluna.nome);
    if (!campo)
        return {};
    // The first rule for the field decides, even when the types match on both sides.
    for (const TRegraCampo& regra : regras) {
        if (regra.campo != campo->FieldName())
            continue;
        modo = TModo::Texto;
        switch (regra.tipo) {
        case TRegraCampo::TextoFixo:
            return {TValorEsperado::TextoFixo, campo, regra.texto};
        case TRegraCampo::CodigoProduto:
            return {TValorEsperado::CodigoProduto, campo, {}};
        case TRegraCampo::Texto:
            return {TValorEsperado::TextoDoCampo, campo, {}};
        }
    }
    // The same type on both sides stores the same bytes; otherwise the server converts, and the
    // two sides are compared as text.
    modo = campo->SqlType() == coluna.tipo ? TModo::Bytes : TModo::Texto;
    return {TValorEsperado::Campo, campo, {}};
}

// Fixed fields are looked up first, so a name listed there wins over the cases below.
TValorEsperado TLadoEsperado::ValorDoMovimento(const TColuna& coluna, const TMovimentos& origem, TModo& modo)
{
    modo = TModo::Texto;
    for (const auto& [nome, texto] : TConversao::CamposFixosMovimento())
        if (nome == coluna.nome)
            return {TValorEsperado::TextoFixo, nullptr, texto};
    if (coluna.nome == u"CODEMPRESA")
        return {TValorEsperado::TextoFixo, nullptr, origem.empresa};
    if (coluna.nome == u"CODPROD")
        return {TValorEsperado::CodigoProduto, &q_.FieldByName(origem.codigo), {}};
    // Paired by position with kColunasNumericasMovimento, estoque going to QUANTIDADE; reordering
    // one list alone would compare the wrong columns.
    const std::array<QString, 3> campos = {origem.estoque, origem.precoCusto, origem.precoMedio};
    for (size_t i = 0; i < kColunasNumericasMovimento.size(); ++i) {
        if (coluna.nome == kColunasNumericasMovimento[i]) {
            modo = TModo::Numero;
            return {TValorEsperado::NumeroDoCampo, &q_.FieldByName(campos[i]), {}};
        }
    }
    // Undoes the text mode set at the top; the source is Nulo, so only a NULL in the branch
    // matches.
    modo = TModo::Bytes;
    return {};  // a column the writer does not name
}

} // namespace verificacao

#include "VerificacaoSeparacao.h"

#include "CopiaFilial.h"

#include "EsquemaFilial.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "ProdutosController.h"
#include "StringList.h"
#include "TabelasFilial.h"
#include "classConversao.h"

#include <QHashFunctions>
#include <QJsonArray>

#include <cstring>
#include <optional>
#include <unordered_map>

namespace {

// The columns of a movement that come from the clock, left out of its comparison.
const QStringList kColunasDoRelogio = {QStringLiteral("DOCUMENTO"), QStringLiteral("DT_MOVIMENTO")};
// The movement's columns that the writer fills from its numbers, in the writer's order.
const std::array<QString, 3> kColunasNumericasMovimento = {QStringLiteral("QUANTIDADE"), QStringLiteral("PRECOCUSTO"),
                                                           QStringLiteral("PRECOMEDIO")};

// How both sides put one column's value into a row's bytes: as stored, as text (a value the copier
// writes as text, or a column whose type differs between source and branch), or as a double (the
// movement's numbers, bound as doubles).
enum class TModo { Bytes, Texto, Numero };

// One branch column that is compared.
struct TColuna {
    QString nome;
    TSqlType tipo;
    int indice;  // field index in the branch's selection
    bool fixo() const { return tipo.type == TSqlType::kFixedText; }
};

// Where the value the separation would write into a column comes from.
struct TValorEsperado {
    enum Fonte { Nulo, Campo, TextoFixo, TextoDoCampo, CodigoProduto, NumeroDoCampo } fonte = Nulo;
    const TField* campo = nullptr;
    QString texto;
};

struct THashLinha {
    quint64 a = 0, b = 0;
    bool operator==(const THashLinha&) const = default;
};
struct THashDoHash {
    size_t operator()(const THashLinha& h) const noexcept { return static_cast<size_t>(h.a); }
};

// A row's bytes: per column a null mark, or a value mark, its length and its bytes.
class TLinha {
public:
    void Limpa() { bytes_.clear(); }
    void Nulo() { bytes_.append('\0'); }
    void Valor(const char* dados, qsizetype tamanho)
    {
        const auto n = static_cast<quint32>(tamanho);
        bytes_.append('\1');
        bytes_.append(reinterpret_cast<const char*>(&n), sizeof n);
        bytes_.append(dados, tamanho);
    }
    void Texto(QString texto, bool fixo)
    {
        if (fixo) {  // a CHAR column stores its text padded with blanks
            qsizetype fim = texto.size();
            while (fim > 0 && texto[fim - 1] == u' ')
                --fim;
            texto.truncate(fim);
        }
        Valor(reinterpret_cast<const char*>(texto.utf16()), texto.size() * 2);
    }
    void Numero(double valor) { Valor(reinterpret_cast<const char*>(&valor), sizeof valor); }
    THashLinha Hash() const
    {
        // Two 64-bit hashes with different seeds: 128 bits, so that two different rows practically
        // never meet in one digest.
        return {static_cast<quint64>(qHashBits(bytes_.constData(), size_t(bytes_.size()), size_t(0x9e3779b97f4a7c15ULL))),
                static_cast<quint64>(qHashBits(bytes_.constData(), size_t(bytes_.size()), size_t(0xc2b2ae3d27d4eb4fULL)))};
    }

private:
    QByteArray bytes_;
};

// A value as a row dump shows it: dates and times in ISO form, whatever the regional settings.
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

QString Curto(const QString& valor)
{
    constexpr int kMaximo = 60;
    return valor.size() > kMaximo ? valor.left(kMaximo) + QStringLiteral("...") : valor;
}

// What the branch holds: "SELECT * FROM <table>", read forward once.
class TLadoFilial {
public:
    TLadoFilial(TIBDatabase& banco, const TTabelaFilial& tabela, const std::function<void()>& linhaLida) : linhaLida_(linhaLida)
    {
        q_.SetDatabase(&banco);
        q_.SetUniDirectional(true);
        q_.SQL().SetText(QStringLiteral("SELECT * FROM ") + tabela.tabela);
        q_.Open();
        for (int i = 0; i < q_.FieldCount(); ++i) {
            const TField& f = q_.Fields(i);
            if (!(tabela.movimentos && kColunasDoRelogio.contains(f.FieldName())))
                colunas_.push_back({f.FieldName(), f.SqlType(), i});
        }
    }
    const std::vector<TColuna>& Colunas() const { return colunas_; }
    void SetModos(const std::vector<TModo>& modos) { modos_ = modos; }
    bool Fim() const { return q_.Eof(); }
    void Proxima()
    {
        interrupcao::VerificaInterrupcao();  // a signal ends the verification: nothing to undo
        if (linhaLida_)
            linhaLida_();
        q_.Next();
    }
    THashLinha Hash()
    {
        linha_.Limpa();
        for (size_t c = 0; c < colunas_.size(); ++c) {
            const TField& f = q_.Fields(colunas_[c].indice);
            if (f.IsNull()) {
                linha_.Nulo();
                continue;
            }
            switch (modos_[c]) {
            case TModo::Bytes: {
                const QByteArray b = f.StoredBytes();
                linha_.Valor(b.constData(), b.size());
                break;
            }
            case TModo::Texto:
                linha_.Texto(f.AsString(), colunas_[c].fixo());
                break;
            case TModo::Numero:
                linha_.Numero(f.AsFloat());
                break;
            }
        }
        return linha_.Hash();
    }
    QString Texto()
    {
        QStringList partes;
        for (const TColuna& c : colunas_) {
            const TField& f = q_.Fields(c.indice);
            partes << c.nome + u'=' + (f.IsNull() ? QStringLiteral("NULL") : Curto(c.fixo() ? f.AsString().trimmed() : TextoDoValor(f)));
        }
        return partes.join(QStringLiteral(" | "));
    }

private:
    const std::function<void()>& linhaLida_;
    TIBQuery q_;
    std::vector<TColuna> colunas_;
    std::vector<TModo> modos_;
    TLinha linha_;
};

// What the separation would write: the copier's selection on the source, with its rules, put into
// the branch's columns.
class TLadoEsperado {
public:
    TLadoEsperado(TIBDatabase& banco, const TTabelaFilial& tabela, const std::vector<TColuna>& colunas,
                  const std::function<void()>& linhaLida)
        : linhaLida_(linhaLida), colunas_(colunas)
    {
        q_.SetDatabase(&banco);
        q_.SetUniDirectional(true);
        tabela.abreSelecao(q_);
        for (const TColuna& coluna : colunas_) {
            TModo modo = TModo::Bytes;
            valores_.push_back(tabela.movimentos ? ValorDoMovimento(coluna, modo) : ValorDaSelecao(coluna, tabela.regras, modo));
            modos_.push_back(modo);
        }
    }
    const std::vector<TModo>& Modos() const { return modos_; }
    TIBQuery& Selecao() { return q_; }
    bool Fim() const { return q_.Eof(); }
    void Proxima()
    {
        interrupcao::VerificaInterrupcao();  // a signal ends the verification: nothing to undo
        if (linhaLida_)
            linhaLida_();
        q_.Next();
    }
    THashLinha Hash()
    {
        linha_.Limpa();
        for (size_t c = 0; c < colunas_.size(); ++c) {
            const TValorEsperado& v = valores_[c];
            switch (v.fonte) {
            case TValorEsperado::Nulo:
                linha_.Nulo();
                break;
            case TValorEsperado::Campo:
                if (v.campo->IsNull()) {
                    linha_.Nulo();
                } else if (modos_[c] == TModo::Bytes) {
                    const QByteArray b = v.campo->StoredBytes();
                    linha_.Valor(b.constData(), b.size());
                } else {
                    linha_.Texto(v.campo->AsString(), colunas_[c].fixo());
                }
                break;
            case TValorEsperado::NumeroDoCampo:
                linha_.Numero(v.campo->AsFloat());
                break;
            default:
                linha_.Texto(Texto(v), colunas_[c].fixo());
                break;
            }
        }
        return linha_.Hash();
    }
    QString Texto()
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

private:
    // The text the copier binds for a column (every source but Nulo and NumeroDoCampo).
    static QString Texto(const TValorEsperado& v)
    {
        switch (v.fonte) {
        case TValorEsperado::TextoFixo:
            return v.texto;
        case TValorEsperado::CodigoProduto:
            return CodigoProdutoFilial(v.campo->AsString());
        default:
            return v.campo->AsString();
        }
    }

    // As TLigacaoCampos binds it: the field of the column's name, by the copier's rule for that name
    // or with its own value; a column the selection lacks gets nothing (NULL).
    TValorEsperado ValorDaSelecao(const TColuna& coluna, const std::vector<TRegraCampo>& regras, TModo& modo)
    {
        const TField* campo = q_.FindField(coluna.nome);
        if (!campo)
            return {};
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

    // As the products copier writes a complement's movement (PGravaEstoqueProduto).
    TValorEsperado ValorDoMovimento(const TColuna& coluna, TModo& modo)
    {
        const TProdutosController::TOrigemMovimento origem = TProdutosController::OrigemMovimento();
        modo = TModo::Texto;
        for (const auto& [nome, texto] : TConversao::CamposFixosMovimento())
            if (nome == coluna.nome)
                return {TValorEsperado::TextoFixo, nullptr, texto};
        if (coluna.nome == u"CODEMPRESA")
            return {TValorEsperado::TextoFixo, nullptr, origem.empresa};
        if (coluna.nome == u"CODPROD")
            return {TValorEsperado::CodigoProduto, &q_.FieldByName(QStringLiteral("CODPROD")), {}};
        const std::array<QString, 3> campos = {origem.estoque, origem.precoCusto, origem.precoMedio};
        for (size_t i = 0; i < kColunasNumericasMovimento.size(); ++i) {
            if (coluna.nome == kColunasNumericasMovimento[i]) {
                modo = TModo::Numero;
                return {TValorEsperado::NumeroDoCampo, &q_.FieldByName(campos[i]), {}};
            }
        }
        modo = TModo::Bytes;
        return {};  // a column the writer does not name
    }

    const std::function<void()>& linhaLida_;
    TIBQuery q_;
    std::vector<TColuna> colunas_;
    std::vector<TValorEsperado> valores_;
    std::vector<TModo> modos_;
    TLinha linha_;
};

struct TResumo {
    qint64 linhas = 0;
    quint64 a = 0, b = 0;  // sums of the rows' hashes: the order of the rows does not matter
    bool operator==(const TResumo&) const = default;
};

template <class Lado>
TResumo Resume(Lado& lado)
{
    TResumo r;
    for (; !lado.Fim(); lado.Proxima()) {
        const THashLinha h = lado.Hash();
        ++r.linhas;
        r.a += h.a;
        r.b += h.b;
    }
    return r;
}

QJsonValue Momento(const QDateTime& momento)
{
    return momento.isValid() ? QJsonValue(momento.toString(Qt::ISODateWithMs)) : QJsonValue();
}

} // namespace

TVerificacaoTabela VerificaTabela(TIBDatabase& origem, TIBDatabase& filial, const TTabelaFilial& tabela,
                                  const std::function<void()>& linhaLida)
{
    TVerificacaoTabela resultado;
    resultado.tabela = tabela.tabela;
    // A table the branch lacks: nothing to read there, and the separation would fail on it.
    if (!TemTabela(filial, tabela.tabela)) {
        resultado.esquema.push_back({});
        return resultado;
    }
    std::vector<TColuna> colunas;
    std::vector<TModo> modos;
    {
        TLadoFilial naFilial(filial, tabela, linhaLida);
        colunas = naFilial.Colunas();
        TLadoEsperado esperado(origem, tabela, colunas, linhaLida);
        // The rows are compared on the columns both sides have; what the separation writes beyond
        // them, or into columns declared otherwise, is the schema's difference.
        resultado.esquema = DiferencasDeEsquema(origem, filial, tabela.tabela, ColunasGravadas(tabela, &esperado.Selecao()), tabela.regras);
        // A column that takes the values only while they fit differs only when the source holds one
        // that does not (then the run fails there); the rows say the rest.
        if (tabela.movimentos)
            std::erase_if(resultado.esquema, [](const TDiferencaEsquema& d) { return !d.Recusada(); });
        else
            ConfirmaPelosValores(origem, esperado.Selecao().SQL().Text(), resultado.esquema);
        modos = esperado.Modos();
        naFilial.SetModos(modos);
        const TResumo e = Resume(esperado);
        const TResumo f = Resume(naFilial);
        resultado.esperadas = e.linhas;
        resultado.naFilial = f.linhas;
        resultado.confere = e == f;
    }
    if (resultado.confere) {
        resultado.confere = resultado.esquema.empty();
        return resultado;
    }

    // They differ: the rows are matched by their hashes. The rows the separation would write are
    // counted by hash; each branch row takes one of its kind, or is one too many.
    std::unordered_map<THashLinha, qint64, THashDoHash> esperadas;
    {
        TLadoEsperado esperado(origem, tabela, colunas, linhaLida);
        for (; !esperado.Fim(); esperado.Proxima())
            ++esperadas[esperado.Hash()];
    }
    {
        TLadoFilial naFilial(filial, tabela, linhaLida);
        naFilial.SetModos(modos);
        for (; !naFilial.Fim(); naFilial.Proxima()) {
            const auto achada = esperadas.find(naFilial.Hash());
            if (achada != esperadas.end() && achada->second > 0) {
                --achada->second;
                continue;
            }
            if (++resultado.sobrando <= TVerificacaoTabela::kLinhasMostradas)
                resultado.somenteNaFilial << naFilial.Texto();
        }
    }
    for (const auto& [hash, n] : esperadas)
        resultado.faltando += n;
    if (resultado.faltando > 0) {
        // A third reading of the source finds the rows the branch lacks, to show them.
        TLadoEsperado esperado(origem, tabela, colunas, linhaLida);
        for (; !esperado.Fim() && resultado.somenteEsperadas.size() < TVerificacaoTabela::kLinhasMostradas; esperado.Proxima()) {
            const auto achada = esperadas.find(esperado.Hash());
            if (achada != esperadas.end() && achada->second > 0) {
                --achada->second;
                resultado.somenteEsperadas << esperado.Texto();
            }
        }
    }
    return resultado;
}

bool TVerificacaoFilial::Confere() const
{
    if (!erro.isEmpty() || interrompida || !alcancada)
        return false;
    for (const TVerificacaoTabela& t : tabelas)
        if (!t.confere)
            return false;
    return true;
}

QJsonObject TVerificacaoFilial::ParaJson() const
{
    QJsonArray lista;
    for (const TVerificacaoTabela& t : tabelas) {
        QJsonObject o{{QStringLiteral("tabela"), t.tabela},
                      {QStringLiteral("linhasEsperadas"), t.esperadas},
                      {QStringLiteral("linhasNaFilial"), t.naFilial},
                      {QStringLiteral("confere"), t.confere}};
        if (!t.esquema.empty())
            o.insert(QStringLiteral("esquema"), QJsonArray::fromStringList(TextosDiferencas(t.esquema)));
        if (!t.confere) {
            o.insert(QStringLiteral("linhasFaltando"), t.faltando);
            o.insert(QStringLiteral("linhasSobrando"), t.sobrando);
            o.insert(QStringLiteral("somenteEsperadas"), QJsonArray::fromStringList(t.somenteEsperadas));
            o.insert(QStringLiteral("somenteNaFilial"), QJsonArray::fromStringList(t.somenteNaFilial));
        }
        lista.append(o);
    }
    const QString status = !alcancada        ? QStringLiteral("naoAlcancada")
                           : interrompida    ? QStringLiteral("interrompida")
                           : !erro.isEmpty() ? QStringLiteral("erro")
                           : Confere()       ? QStringLiteral("confere")
                                             : QStringLiteral("difere");
    return QJsonObject{{QStringLiteral("filial"), filial},
                       {QStringLiteral("destino"), destino},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("erro"), erro},
                       {QStringLiteral("tabelas"), lista}};
}

bool TVerificacaoSeparacao::Confere() const
{
    if (filiais.empty() || sinal != 0)
        return false;
    for (const TVerificacaoFilial& f : filiais)
        if (!f.Confere())
            return false;
    return true;
}

QJsonObject TVerificacaoSeparacao::ParaJson() const
{
    QJsonArray lista;
    for (const TVerificacaoFilial& f : filiais)
        lista.append(f.ParaJson());
    return QJsonObject{{QStringLiteral("inicio"), Momento(inicio)},
                       {QStringLiteral("fim"), Momento(fim)},
                       {QStringLiteral("confere"), Confere()},
                       {QStringLiteral("interrompida"), sinal != 0},
                       {QStringLiteral("filiais"), lista}};
}

TVerificacaoSeparacao Verifica(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos,
                               const std::array<bool, 4>& verificar, const std::function<void(size_t, const QString&)>& acompanha)
{
    TFrontEnd& frontEnd = Application();
    const TStringList MParams = ListaParametros(grupos);
    TVerificacaoSeparacao verificacao;
    verificacao.origem = origem;
    verificacao.grupos = GruposMarcados(MParams);
    verificacao.inicio = QDateTime::currentDateTimeUtc();

    TConexaoLeitura fonte;
    const QString erroOrigem = fonte.AbreOrigem(origem);

    for (size_t i = 0; i < filiais.size(); ++i) {
        if (!verificar[i])
            continue;
        TVerificacaoFilial filial{kCodigosFiliais[i], filiais[i], erroOrigem, false, true, {}};
        if (verificacao.sinal != 0) {
            filial.alcancada = false;  // stopped before this branch
            verificacao.filiais.push_back(std::move(filial));
            continue;
        }
        if (erroOrigem.isEmpty()) {
            TConexaoLeitura destino;
            filial.erro = destino.ConectaFilial(filiais[i]);
            if (filial.erro.isEmpty()) {
                try {
                    for (const TTabelaFilial& tabela : TabelasDaFilial(MParams, filial.filial)) {
                        std::function<void()> linhaLida;
                        if (acompanha)
                            linhaLida = [&acompanha, i, &tabela] { acompanha(i, tabela.tabela); };
                        filial.tabelas.push_back(VerificaTabela(*fonte.banco, *destino.banco, tabela, linhaLida));
                    }
                } catch (const EInterrupcao& interrupcao) {
                    // The report keeps what was verified; the table in progress is left out.
                    filial.interrompida = true;
                    verificacao.sinal = interrupcao.Sinal();
                } catch (const std::exception& erro) {
                    filial.erro = QStringLiteral("Não foi possível verificar a filial. Motivo: ") + MessageOf(erro);
                }
            }
            if (!filial.erro.isEmpty())
                frontEnd.MessageDlg(QStringLiteral("Filial %1: ").arg(filial.filial) + filial.erro, TMsgDlgType::mtError);
            for (const TVerificacaoTabela& t : filial.tabelas) {
                for (const TDiferencaEsquema& d : t.esquema)
                    frontEnd.MessageDlg(QStringLiteral("Filial %1: ").arg(filial.filial) + d.Mensagem(t.tabela) + u'.', TMsgDlgType::mtError);
                // Short enough for a terminal's line; the rows themselves are in the results.
                if (t.faltando + t.sobrando > 0)
                    frontEnd.MessageDlg(QStringLiteral("Filial %1: a tabela %2 difere: %3 faltando, %4 sobrando.")
                                            .arg(filial.filial, t.tabela)
                                            .arg(t.faltando)
                                            .arg(t.sobrando),
                                        TMsgDlgType::mtError);
            }
        }
        verificacao.filiais.push_back(std::move(filial));
    }
    verificacao.fim = QDateTime::currentDateTimeUtc();
    return verificacao;
}

TVerificacaoFilial VerificaCopia(const QString& caminhoFilial, const QString& codigoFilial, const TCopiaFilial& copia,
                                 const QStringList& login)
{
    TVerificacaoFilial resultado;
    resultado.filial = codigoFilial;
    resultado.destino = caminhoFilial;
    const auto conecta = [&login](TIBDatabase& banco, TIBTransaction& transacao, const QString& nome) {
        banco.SetParams(login);
        banco.SetDefaultTransaction(&transacao);
        transacao.SetReadOnly(true);
        transacao.SetAutoStart(false);
        banco.SetDatabaseName(nome);
        banco.Open();
        transacao.StartTransaction();
    };
    TIBTransaction transacaoCopias, transacaoFilial;
    TIBDatabase copias, filial;
    conecta(copias, transacaoCopias, copia.banco);
    conecta(filial, transacaoFilial, caminhoFilial);
    for (const TTabelaCopiada& t : copia.tabelas) {
        // The copy's table, read whole and as stored, is what the branch's table must hold.
        TTabelaFilial tabela;
        tabela.tabela = t.tabela;
        const QString selecao = QStringLiteral("SELECT * FROM ") + t.copia;
        tabela.abreSelecao = [selecao](TIBQuery& q) {
            q.SQL().SetText(selecao);
            q.Open();
        };
        resultado.tabelas.push_back(VerificaTabela(copias, filial, tabela));
    }
    filial.Close();
    copias.Close();
    return resultado;
}

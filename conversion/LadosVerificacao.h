#pragma once
// The two sides of a verified table (VerificacaoSeparacao): what the branch holds and what the
// separation would write from the table's description, each read forward once and summed up row by
// row as hashes of the bytes both would store.
#include "IBQuery.h"
#include "Interrupcao.h"
#include "TabelasFilial.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <functional>
#include <vector>

namespace verificacao {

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
QString TextoDoValor(const TField& f);
// A value cut to what a line of the report shows.
QString Curto(const QString& valor);

// The next row of a side: a signal ends the verification (nothing to undo), and the row read is told.
inline void AvancaLinha(TIBQuery& q, const std::function<void()>& linhaLida)
{
    interrupcao::VerificaInterrupcao();
    if (linhaLida)
        linhaLida();
    q.Next();
}

// What the branch holds: "SELECT * FROM <table>", read forward once.
class TLadoFilial {
public:
    TLadoFilial(TIBDatabase& banco, const TTabelaFilial& tabela, const std::function<void()>& linhaLida);
    const std::vector<TColuna>& Colunas() const { return colunas_; }
    void SetModos(const std::vector<TModo>& modos) { modos_ = modos; }
    bool Fim() const { return q_.Eof(); }
    void Proxima() { AvancaLinha(q_, linhaLida_); }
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
    // The row as the report shows it; its first colunas columns only, when given.
    QString Texto(size_t colunas = size_t(-1));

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
                  const std::function<void()>& linhaLida);
    const std::vector<TModo>& Modos() const { return modos_; }
    TIBQuery& Selecao() { return q_; }
    bool Fim() const { return q_.Eof(); }
    void Proxima() { AvancaLinha(q_, linhaLida_); }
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
    QString Texto();  // the row as the report shows it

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
    TValorEsperado ValorDaSelecao(const TColuna& coluna, const std::vector<TRegraCampo>& regras, TModo& modo);
    // As the copy writes a derived movement (PGravaEstoqueProduto), by the table's description.
    TValorEsperado ValorDoMovimento(const TColuna& coluna, const TMovimentos& origem, TModo& modo);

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

} // namespace verificacao

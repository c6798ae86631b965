#include "CopiaTabela.h"

#include "ErroGravacao.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBQuery.h"
#include "InsertBatch.h"
#include "TabelasFilial.h"
#include "classConversao.h"

#include <QElapsedTimer>

#include <algorithm>
#include <deque>
#include <limits>

QString LinhaPreenchida(const QString& text, int width)
{
    return text.leftJustified(width, u' ');
}

void MontaInsert(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& firstLine)
{
    const int n = qryBusca.FieldCount();
    QStringList lines = qryGrava.SQL().Lines();
    lines << firstLine;
    for (int i = 0; i < n; ++i)
        lines << (i < n - 1 ? qryBusca.Fields(i).FieldName() + QStringLiteral(", ") : qryBusca.Fields(i).FieldName());
    lines << QStringLiteral(" ) VALUES ( ");
    for (int i = 0; i < n; ++i) {
        const QString placeholder = QStringLiteral(":P") + qryBusca.Fields(i).FieldName();
        lines << (i < n - 1 ? placeholder + QStringLiteral(", ") : placeholder);
    }
    lines << QStringLiteral(" ) ");
    // One text change instead of 2n + 3: each change re-reads the parameters of the whole text.
    qryGrava.SQL().SetText(lines.join(u'\n'));
}

QString CodigoProdutoFilial(const QString& codigoOrigem)
{
    return u'0' + codigoOrigem.mid(1, 5);
}

TLigacaoCampos::TLigacaoCampos(TIBQuery& qryBusca, TIBQuery& qryGrava, const std::vector<TRegraCampo>& regras)
{
    const int n = qryBusca.FieldCount();
    ligacoes_.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const TField& campo = qryBusca.Fields(i);
        Ligacao l{&campo, &qryGrava.ParamByName(QStringLiteral("P") + campo.FieldName()), TRegraCampo::Texto, true, {}};
        for (const TRegraCampo& regra : regras) {
            if (regra.campo == campo.FieldName()) {
                l.tipo = regra.tipo;
                l.valorProprio = false;
                l.texto = regra.texto;
                break;
            }
        }
        ligacoes_.push_back(std::move(l));
    }
}

void TLigacaoCampos::LigaRegistroAtual() const
{
    for (const Ligacao& l : ligacoes_) {
        if (l.valorProprio) {
            l.parametro->Assign(*l.campo);
            continue;
        }
        switch (l.tipo) {
        case TRegraCampo::Texto:
            l.parametro->SetAsString(l.campo->AsString());
            break;
        case TRegraCampo::TextoFixo:
            l.parametro->SetAsString(l.texto);
            break;
        case TRegraCampo::CodigoProduto:
            l.parametro->SetAsString(CodigoProdutoFilial(l.campo->AsString()));
            break;
        }
    }
}

QStringList TLigacaoCampos::ParametrosFixos() const
{
    QStringList nomes;
    for (const Ligacao& l : ligacoes_)
        if (l.tipo == TRegraCampo::TextoFixo)
            nomes << l.parametro->Name();
    return nomes;
}

qint64 ContaRegistros(TIBQuery& qryBusca)
{
    // A unidirectional selection (the copiers' own) keeps no rows in memory: Last writes them to a
    // temporary file, which the copy then reads back. The source is read once and memory does not
    // grow with the table; counting with a second statement would make the engine run the selection,
    // joins and all, twice. Except across a slow link: there the server counts them, and the rows are
    // read into the file while they are copied, so that waiting for them overlaps writing them.
    return qryBusca.CountFromFirst();
}

qint64 ContaRegistros(TIBQuery& qryBusca, TGauge& Barra)
{
    const qint64 total = ContaRegistros(qryBusca);
    Barra.SetMaxValue(static_cast<int>(qMin<qint64>(total, std::numeric_limits<int>::max())));
    return total;
}

qint64 CopiaRegistros(const QString& tabela, TIBQuery& qryBusca, TIBQuery& qryGrava, const TLigacaoCampos& ligacao, qint64 total,
                      TGauge& Barra, TLabel& lblInfo, const QString& textoRegistro, const std::function<void()>& antesDeGravar,
                      double* segundosAntesDeGravar)
{
    QElapsedTimer relogio;
    relogio.start();
    // Neither the front end nor the listeners change while a table is copied: found once.
    TFrontEnd& frontEnd = Application();
    const TOuvinteScope* const ouvintes = TOuvinteScope::Ouvintes();
    const QString deTotal = QStringLiteral(" de ") + QString::number(total);
    TIBInsertBatch lote(qryGrava, total);
    // A fixed text goes once per block, not once per row.
    for (const QString& parametro : ligacao.ParametrosFixos())
        lote.KeepsValue(parametro);
    const auto avisaGravadas = [ouvintes](qint64 gravadas) {
        for (; gravadas > 0; --gravadas)
            for (const TOuvinteScope* o = ouvintes; o; o = o->Anterior())
                o->Ouvinte().RegistroGravado();
    };
    QElapsedTimer relogioAntes;
    qint64 nsAntes = 0;
    qint64 vContaRegistro = 1;
    while (!qryBusca.Eof()) {
        // The text is made only if someone reads it (a front end shows some rows' labels, not all).
        lblInfo.SetCaptionNumbered(textoRegistro, vContaRegistro, deTotal);
        frontEnd.ProcessMessages();
        ligacao.LigaRegistroAtual();
        if (antesDeGravar) {
            // Another table's rows (the stock movements): their time is theirs.
            relogioAntes.start();
            antesDeGravar();
            nsAntes += relogioAntes.nsecsElapsed();
        }
        try {
            avisaGravadas(lote.Add());
        } catch (const EDatabaseError& erro) {
            // The batch leaves the failing row's values in the INSERT's parameters: they name it.
            throw ErroNaGravacao(qryGrava, tabela, erro);
        }
        ++vContaRegistro;
        qryBusca.Next();
        Barra.AddProgress(1);
    }
    try {
        avisaGravadas(lote.Flush());
    } catch (const EDatabaseError& erro) {
        throw ErroNaGravacao(qryGrava, tabela, erro);
    }
    const qint64 gravadas = vContaRegistro - 1;
    if (segundosAntesDeGravar)
        *segundosAntesDeGravar += nsAntes / 1e9;
    AvisaTabelaCopiada(tabela, total, gravadas, (relogio.nsecsElapsed() - nsAntes) / 1e9);
    return gravadas;
}

TFimCopia::~TFimCopia()
{
    label_.SetCaption(QString());
    barra_.SetProgress(0);
    barra_.SetMaxValue(0);
}

namespace {

// One table copied from a selection of its own, with the table whose rows derive from its rows.
struct TPassagem {
    const TTabelaFilial& tabela;
    const TTabelaFilial* derivada = nullptr;
    TIBQuery qryBusca;
    TIBQuery qryGrava;
};

// A field read on every row, found once; a missing one fails at the first row that needs it.
const TField& CampoObrigatorio(TIBQuery& query, const TField* campo, const QString& nome)
{
    return campo ? *campo : query.FieldByName(nome);
}

// The rows of a table and, before each, its stock movement (the derived table's).
void CopiaComMovimentos(TConversao& FConversao, TIBDatabase& DbDestino, TPassagem& p, const TLigacaoCampos& ligacao, qint64 total,
                        TGauge& Barra, TLabel& lblInfo)
{
    const TMovimentos& m = *p.derivada->movimentos;
    TIBQuery& q = p.qryBusca;
    const TField* campoCodigo = q.FindField(m.codigo);
    const TField* campoEstoque = q.FindField(m.estoque);
    const TField* campoCusto = q.FindField(m.precoCusto);
    const TField* campoMedio = q.FindField(m.precoMedio);
    // The movements go with the rows, several per round trip where the connection asks for it.
    FConversao.PAgrupaMovimentos(total);
    const auto gravaMovimento = [&] {
        const QString codigoProduto = CodigoProdutoFilial(CampoObrigatorio(q, campoCodigo, m.codigo).AsString());
        FConversao.PGravaEstoqueProduto(DbDestino, m.empresa, codigoProduto, CampoObrigatorio(q, campoEstoque, m.estoque).AsFloat(),
                                        CampoObrigatorio(q, campoCusto, m.precoCusto).AsFloat(),
                                        CampoObrigatorio(q, campoMedio, m.precoMedio).AsFloat());
    };
    double segundosMovimentos = 0;
    const qint64 gravadas = CopiaRegistros(p.tabela.tabela, q, p.qryGrava, ligacao, total, Barra, lblInfo, p.tabela.textoRegistro,
                                           gravaMovimento, &segundosMovimentos);
    QElapsedTimer relogioPendentes;
    relogioPendentes.start();
    FConversao.PGravaMovimentosPendentes();
    segundosMovimentos += relogioPendentes.nsecsElapsed() / 1e9;
    // One movement per row, written with it: its seconds are those spent writing the movements.
    AvisaTabelaCopiada(p.derivada->tabela, gravadas, gravadas, segundosMovimentos);
}

} // namespace

void CopiaTabelas(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo, const std::vector<TTabelaFilial>& tabelas,
                  TLeitorBlobsScope* leitorBlobs)
{
    TConversao FConversao(&DbDestino);
    std::deque<TPassagem> passagens;
    for (const TTabelaFilial& tabela : tabelas)
        if (!tabela.movimentos)
            passagens.emplace_back(tabela);
    for (const TTabelaFilial& tabela : tabelas) {
        if (!tabela.movimentos)
            continue;
        const auto de = std::find_if(passagens.begin(), passagens.end(),
                                     [&](const TPassagem& p) { return p.tabela.tabela == tabela.movimentos->de && !p.derivada; });
        if (de == passagens.end())
            throw EVelmoraError(QStringLiteral("A tabela %1 deriva de %2, que o grupo não copia.").arg(tabela.tabela, tabela.movimentos->de));
        de->derivada = &tabela;
    }
    TFimCopia fim(Barra, lblInfo);  // destroyed first: the clean-up runs before the queries go

    // The derived tables are emptied last: their rows come with another table's.
    for (const TPassagem& p : passagens)
        FConversao.PLimpaTabela(p.tabela.tabela);
    for (const TPassagem& p : passagens)
        if (p.derivada)
            FConversao.PLimpaTabela(p.derivada->tabela);
    // Every selection is opened before the first row is written: a selection read to its end lets the
    // next one waiting be counted meanwhile.
    for (TPassagem& p : passagens) {
        p.qryBusca.SetDatabase(&DbOrigem);
        p.qryBusca.SetUniDirectional(true);
        p.qryBusca.SetLeitorBlobs(leitorBlobs);
        if (p.tabela.compartilhada)
            p.qryBusca.SetShared(true);  // the same rows for every branch: read once per run
        p.qryGrava.SetDatabase(&DbDestino);
        AbreSelecao(p.qryBusca, p.tabela.selecao);
    }
    for (TPassagem& p : passagens) {
        if (&p != &passagens.front())
            Barra.SetProgress(0);
        const qint64 total = ContaRegistros(p.qryBusca, Barra);
        MontaInsert(p.qryBusca, p.qryGrava, PrimeiraLinhaInsert(p.tabela.tabela));
        const TLigacaoCampos ligacao(p.qryBusca, p.qryGrava, p.tabela.regras);
        if (p.derivada)
            CopiaComMovimentos(FConversao, DbDestino, p, ligacao, total, Barra, lblInfo);
        else
            CopiaRegistros(p.tabela.tabela, p.qryBusca, p.qryGrava, ligacao, total, Barra, lblInfo, p.tabela.textoRegistro);
    }
}

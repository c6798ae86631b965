#include "CopiaTabela.h"

#include "ErroGravacao.h"
#include "FrontEnd.h"
#include "IBQuery.h"
#include "InsertBatch.h"

#include <QElapsedTimer>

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

#include "PreviaSeparacao.h"

#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "StringList.h"
#include "TabelasFilial.h"

#include <QHash>
#include <QJsonArray>

namespace {

// The table whose selection a branch's stock movements are made from, one movement per row.
const QString kTabelaComplementos = QStringLiteral("COMPPROD");

// Rows of a table's selection, read once forward and nothing kept of them. contadas holds the counts
// by selection text: a selection that does not depend on the branch (clients, suppliers) is read for
// the first branch only.
qint64 ContaSelecao(TIBDatabase& origem, const TTabelaFilial& tabela, QHash<QString, qint64>& contadas)
{
    TIBQuery qryBusca;
    qryBusca.SetDatabase(&origem);
    qryBusca.SetUniDirectional(true);
    tabela.abreSelecao(qryBusca);
    const QString texto = qryBusca.SQL().Text();
    if (const auto achada = contadas.constFind(texto); achada != contadas.constEnd())
        return *achada;
    qint64 linhas = 0;
    for (; !qryBusca.Eof(); qryBusca.Next()) {
        interrupcao::VerificaInterrupcao();  // a signal ends the preview: nothing to undo
        ++linhas;
    }
    contadas.insert(texto, linhas);
    return linhas;
}

qint64 ContaTabela(TIBDatabase& banco, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&banco);
    q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM ") + tabela);
    q.Open();
    return q.Fields(0).AsInteger();
}

QString Momento(const QDateTime& momento)
{
    return momento.toString(Qt::ISODateWithMs);
}

} // namespace

bool TPreviaSeparacao::Sucesso() const
{
    if (filiais.empty())
        return false;
    for (const TPreviaFilial& filial : filiais)
        if (!filial.erro.isEmpty())
            return false;
    return true;
}

QJsonObject TPreviaSeparacao::ParaJson(const QString& programa) const
{
    QJsonArray lista;
    qint64 totalAtuais = 0, totalDepois = 0;
    int lidas = 0;
    for (const TPreviaFilial& filial : filiais) {
        QJsonArray tabelas;
        qint64 atuais = 0, depois = 0;
        for (const TPreviaTabela& t : filial.tabelas) {
            tabelas.append(QJsonObject{{QStringLiteral("tabela"), t.tabela},
                                       {QStringLiteral("linhasAtuais"), t.atuais},
                                       {QStringLiteral("linhasDepois"), t.depois}});
            atuais += t.atuais;
            depois += t.depois;
        }
        const bool lida = filial.erro.isEmpty();
        lidas += lida ? 1 : 0;
        totalAtuais += atuais;
        totalDepois += depois;
        lista.append(QJsonObject{{QStringLiteral("filial"), filial.filial},
                                 {QStringLiteral("destino"), filial.destino},
                                 {QStringLiteral("status"), lida ? QStringLiteral("sucesso") : QStringLiteral("erro")},
                                 {QStringLiteral("erro"), filial.erro},
                                 {QStringLiteral("linhasAtuais"), atuais},
                                 {QStringLiteral("linhasDepois"), depois},
                                 {QStringLiteral("tabelas"), tabelas}});
    }
    return QJsonObject{{QStringLiteral("programa"), programa},
                       {QStringLiteral("previa"), true},
                       {QStringLiteral("origem"), origem},
                       {QStringLiteral("grupos"), QJsonArray::fromStringList(grupos)},
                       {QStringLiteral("inicio"), Momento(inicio)},
                       {QStringLiteral("fim"), Momento(fim)},
                       {QStringLiteral("sucesso"), Sucesso()},
                       {QStringLiteral("filiais"), lista},
                       {QStringLiteral("totais"), QJsonObject{{QStringLiteral("filiaisLidas"), lidas},
                                                              {QStringLiteral("filiaisComErro"), int(filiais.size()) - lidas},
                                                              {QStringLiteral("linhasAtuais"), totalAtuais},
                                                              {QStringLiteral("linhasDepois"), totalDepois}}}};
}

TPreviaSeparacao FazPrevia(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos)
{
    TFrontEnd& frontEnd = Application();
    const TStringList MParams = ListaParametros(grupos);
    TPreviaSeparacao previa;
    previa.origem = origem;
    previa.grupos = GruposMarcados(MParams);
    previa.inicio = QDateTime::currentDateTimeUtc();

    TConexaoLeitura fonte;
    const QString erroOrigem = fonte.AbreOrigem(origem);

    QHash<QString, qint64> contadas;
    for (size_t i = 0; i < filiais.size(); ++i) {
        TPreviaFilial filial{kCodigosFiliais[i], filiais[i], erroOrigem, {}};
        if (erroOrigem.isEmpty()) {
            TConexaoLeitura destino;
            filial.erro = destino.ConectaFilial(filiais[i]);
            if (filial.erro.isEmpty()) {
                try {
                    // The movements take the count of the complements' selection, counted just before
                    // them: opening that selection again would cost a search for its first row, through
                    // the rows of every branch stored before this one's.
                    qint64 complementos = -1;
                    for (const TTabelaFilial& tabela : TabelasDaFilial(MParams, filial.filial)) {
                        const qint64 atuais = ContaTabela(*destino.banco, tabela.tabela);
                        const qint64 depois = tabela.movimentos && complementos >= 0 ? complementos
                                                                                     : ContaSelecao(*fonte.banco, tabela, contadas);
                        if (tabela.tabela == kTabelaComplementos)
                            complementos = depois;
                        filial.tabelas.push_back({tabela.tabela, atuais, depois});
                    }
                } catch (const EInterrupcao&) {
                    throw;
                } catch (const std::exception& erro) {
                    filial.erro = QStringLiteral("Não foi possível ler a filial. Motivo: ") + MessageOf(erro);
                }
            }
            if (!filial.erro.isEmpty())
                frontEnd.MessageDlg(QStringLiteral("Filial %1: ").arg(filial.filial) + filial.erro, TMsgDlgType::mtError);
        }
        previa.filiais.push_back(std::move(filial));
    }
    previa.fim = QDateTime::currentDateTimeUtc();
    return previa;
}

#include "PreviaSeparacao.h"

#include "EsquemaFilial.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "StringList.h"
#include "TabelasFilial.h"
#include "RetencaoFilial.h"
#include "LadosVerificacao.h"

#include <QHash>
#include <QJsonArray>

#include <unordered_map>

namespace {

// Rows of a table's selection, read once forward and nothing kept of them; a selection counted
// before (one that does not depend on the branch: clients, suppliers) is not read again.
// colunas receives the selection's fields: the columns the separation writes.
qint64 ContaSelecao(TIBDatabase& origem, const TTabelaFilial& tabela, TContagensPrevia& contadas, QStringList& colunas,
                    QString& texto, const std::function<void()>& linhaLida)
{
    TIBQuery qryBusca;
    qryBusca.SetDatabase(&origem);
    qryBusca.SetUniDirectional(true);
    AbreSelecao(qryBusca, tabela.selecao);
    colunas = ColunasGravadas(tabela, &qryBusca);
    texto = qryBusca.SQL().Text();
    if (const auto achada = contadas.porSelecao.constFind(texto); achada != contadas.porSelecao.constEnd())
        return *achada;
    qint64 linhas = 0;
    for (; !qryBusca.Eof(); qryBusca.Next()) {
        interrupcao::VerificaInterrupcao();  // a signal ends the preview: nothing to undo
        if (linhaLida)
            linhaLida();
        ++linhas;
    }
    contadas.porSelecao.insert(texto, linhas);
    return linhas;
}

QString Momento(const QDateTime& momento)
{
    // A UTC time comes out with a trailing Z, as in "2024-01-31T12:00:00.000Z".
    return momento.toString(Qt::ISODateWithMs);
}

// The rows of a branch table that holds some, against the rows the separation would write: those
// counted by hash in one reading of the selection, then each branch row, in one reading, takes one
// of its kind or is one only in the branch. Both sides are counted on the way; colunas and texto
// receive the selection's fields and text.
void ComparaComFilial(TIBDatabase& origem, verificacao::TLadoFilial& naFilial, const TTabelaFilial& tabela,
                      const std::function<void()>& linhaLida, TPreviaTabela& prevista, QStringList& colunas, QString& texto)
{
    using namespace verificacao;
    TLadoEsperado esperado(origem, tabela, naFilial.Colunas(), linhaLida);
    colunas = ColunasGravadas(tabela, &esperado.Selecao());
    texto = esperado.Selecao().SQL().Text();
    std::unordered_map<THashLinha, qint64, THashDoHash> esperadas;
    for (; !esperado.Fim(); esperado.Proxima()) {
        ++esperadas[esperado.Hash()];
        ++prevista.depois;
    }
    naFilial.SetModos(esperado.Modos());
    for (; !naFilial.Fim(); naFilial.Proxima()) {
        ++prevista.atuais;
        const auto achada = esperadas.find(naFilial.Hash());
        if (achada != esperadas.end() && achada->second > 0) {
            --achada->second;
            continue;
        }
        if (++prevista.somenteNaFilial <= TPreviaTabela::kExemplos)
            prevista.exemplos << naFilial.Texto(TPreviaTabela::kColunasExemplo);
    }
}

} // namespace

void PreveTabelas(TIBDatabase& origem, TIBDatabase& filial, const std::vector<TTabelaFilial>& tabelas, TContagensPrevia& contadas,
                  std::vector<TPreviaTabela>& previstas, const std::function<void(const QString&)>& tabelaLida)
{
    // Derived rows take the count of the selection they derive from, counted just before them:
    // opening that selection again would cost a search for its first row, through the rows of every
    // branch stored before this one's. A branch table that holds rows is read against its selection
    // whatever was counted before: only the rows tell which of them would come back.
    QHash<QString, qint64> porTabela;
    const std::function<void()> semAviso;  // the branch's rows are not the source's: not heard
    for (const TTabelaFilial& tabela : tabelas) {
        std::function<void()> linhaLida;
        if (tabelaLida)
            linhaLida = [&tabelaLida, &tabela] { tabelaLida(tabela.tabela); };
        TPreviaTabela prevista;
        prevista.tabela = tabela.tabela;
        // A table the branch lacks is not read there: the separation would fail on it.
        const bool temTabela = TemTabela(filial, tabela.tabela);
        QStringList colunas = ColunasGravadas(tabela, nullptr);
        QString selecao;
        bool comparada = false;
        if (temTabela) {
            verificacao::TLadoFilial naFilial(filial, tabela, semAviso);
            if (!naFilial.Fim()) {
                ComparaComFilial(origem, naFilial, tabela, linhaLida, prevista, colunas, selecao);
                comparada = true;
                if (!tabela.movimentos && !contadas.porSelecao.contains(selecao))
                    contadas.porSelecao.insert(selecao, prevista.depois);
            }
        }
        if (!comparada)
            prevista.depois = tabela.movimentos && porTabela.contains(tabela.movimentos->de)
                                  ? porTabela.value(tabela.movimentos->de)
                                  : ContaSelecao(origem, tabela, contadas, colunas, selecao, linhaLida);
        porTabela.insert(tabela.tabela, prevista.depois);
        prevista.falhas = {{}};
        if (temTabela) {
            prevista.falhas = DiferencasDeEsquema(origem, filial, tabela.tabela, colunas, tabela.regras);
            // Where the engine fails only on a value that does not fit: does the source hold one?
            // The movements' values are the writer's own, not a selection's.
            if (tabela.movimentos)
                std::erase_if(prevista.falhas, [](const TDiferencaEsquema& d) { return !d.Recusada(); });
            else
                ConfirmaPelosValores(origem, selecao, prevista.falhas);
        }
        previstas.push_back(std::move(prevista));
    }
}

bool TPreviaSeparacao::Sucesso() const
{
    if (filiais.empty() || sinal != 0)
        return false;
    for (const TPreviaFilial& filial : filiais) {
        if (!filial.erro.isEmpty() || !filial.impedimento.isEmpty())
            return false;
        for (const TPreviaTabela& t : filial.tabelas)
            if (!t.falhas.empty())
                return false;
    }
    return true;
}

QJsonObject TPreviaSeparacao::ParaJson(const QString& programa) const
{
    QJsonArray lista;
    qint64 totalAtuais = 0, totalDepois = 0;
    int lidas = 0;
    for (const TPreviaFilial& filial : filiais) {
        QJsonArray tabelas;
        qint64 atuais = 0, depois = 0, somenteNaFilial = 0;
        for (const TPreviaTabela& t : filial.tabelas) {
            QJsonObject tabela{{QStringLiteral("tabela"), t.tabela},
                               {QStringLiteral("linhasAtuais"), t.atuais},
                               {QStringLiteral("linhasDepois"), t.depois},
                               {QStringLiteral("linhasSomenteNaFilial"), t.somenteNaFilial},
                               {QStringLiteral("somenteNaFilial"), QJsonArray::fromStringList(t.exemplos)}};
            if (!t.falhas.empty())
                tabela.insert(QStringLiteral("falhas"), QJsonArray::fromStringList(TextosDiferencas(t.falhas)));
            tabelas.append(tabela);
            atuais += t.atuais;
            depois += t.depois;
            somenteNaFilial += t.somenteNaFilial;
        }
        const bool lida = filial.erro.isEmpty() && filial.alcancada && !filial.interrompida;
        lidas += lida ? 1 : 0;
        const QString status = !filial.alcancada    ? QStringLiteral("naoAlcancada")
                               : filial.interrompida ? QStringLiteral("interrompida")
                               : lida                ? QStringLiteral("sucesso")
                                                     : QStringLiteral("erro");
        totalAtuais += atuais;
        totalDepois += depois;
        lista.append(QJsonObject{{QStringLiteral("filial"), filial.filial},
                                 {QStringLiteral("destino"), filial.destino},
                                 {QStringLiteral("status"), status},
                                 {QStringLiteral("erro"), filial.erro},
                                 {QStringLiteral("impedimento"), filial.impedimento},
                                 {QStringLiteral("linhasAtuais"), atuais},
                                 {QStringLiteral("linhasDepois"), depois},
                                 {QStringLiteral("linhasSomenteNaFilial"), somenteNaFilial},
                                 {QStringLiteral("tabelas"), tabelas}});
    }
    return QJsonObject{{QStringLiteral("programa"), programa},
                       {QStringLiteral("previa"), true},
                       {QStringLiteral("origem"), origem},
                       {QStringLiteral("grupos"), QJsonArray::fromStringList(grupos)},
                       {QStringLiteral("inicio"), Momento(inicio)},
                       {QStringLiteral("fim"), Momento(fim)},
                       {QStringLiteral("sucesso"), Sucesso()},
                       {QStringLiteral("interrompida"), sinal != 0},
                       {QStringLiteral("filiais"), lista},
                       {QStringLiteral("totais"), QJsonObject{{QStringLiteral("filiaisLidas"), lidas},
                                                              {QStringLiteral("filiaisComErro"), int(filiais.size()) - lidas},
                                                              {QStringLiteral("linhasAtuais"), totalAtuais},
                                                              {QStringLiteral("linhasDepois"), totalDepois}}}};
}

TPreviaSeparacao FazPrevia(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos, const QStringList& login,
                           const std::function<void(size_t, const QString&)>& acompanha)
{
    TFrontEnd& frontEnd = Application();
    const TStringList MParams = ListaParametros(grupos);
    TPreviaSeparacao previa;
    previa.origem = origem;
    previa.grupos = GruposMarcados(MParams);
    previa.inicio = QDateTime::currentDateTimeUtc();

    TConexaoLeitura fonte(login);
    const QString erroOrigem = fonte.AbreOrigem(origem);

    TContagensPrevia contadas;
    for (size_t i = 0; i < filiais.size(); ++i) {
        TPreviaFilial filial{kCodigosFiliais[i], filiais[i], erroOrigem, false, true, {}};
        if (previa.sinal != 0) {
            filial.alcancada = false;  // stopped before this branch
            previa.filiais.push_back(std::move(filial));
            continue;
        }
        if (erroOrigem.isEmpty()) {
            TConexaoLeitura destino(login);
            filial.erro = destino.ConectaFilial(filiais[i]);
            if (filial.erro.isEmpty()) {
                try {
                    filial.impedimento = ImpedimentoDeRetencao(*destino.banco);
                    std::function<void(const QString&)> tabelaLida;
                    if (acompanha)
                        tabelaLida = [&acompanha, i](const QString& tabela) { acompanha(i, tabela); };
                    PreveTabelas(*fonte.banco, *destino.banco, TabelasDaFilial(MParams, filial.filial), contadas, filial.tabelas,
                                 tabelaLida);
                } catch (const EInterrupcao& interrupcao) {
                    filial.interrompida = true;  // the table in progress is left out
                    previa.sinal = interrupcao.Sinal();
                } catch (const std::exception& erro) {
                    filial.erro = QStringLiteral("Não foi possível ler a filial. Motivo: ") + MessageOf(erro);
                }
            }
            if (!filial.erro.isEmpty())
                frontEnd.MessageDlg(QStringLiteral("Filial %1: ").arg(filial.filial) + filial.erro, TMsgDlgType::mtError);
            if (!filial.impedimento.isEmpty())
                frontEnd.MessageDlg(QStringLiteral("Filial %1: a separação falharia nesta filial. ").arg(filial.filial) + filial.impedimento,
                                    TMsgDlgType::mtError);
            for (const TPreviaTabela& t : filial.tabelas)
                for (const TDiferencaEsquema& d : t.falhas)
                    frontEnd.MessageDlg(QStringLiteral("Filial %1: falharia: ").arg(filial.filial) + d.Mensagem(t.tabela) + u'.',
                                        TMsgDlgType::mtError);
        }
        previa.filiais.push_back(std::move(filial));
    }
    previa.fim = QDateTime::currentDateTimeUtc();
    return previa;
}

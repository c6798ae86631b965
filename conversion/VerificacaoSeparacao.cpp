/*
 * Compares branch databases with what a separation would write into them now, or with the tables
 * of a copy. Verifica goes through the branches asked for and hands each table to VerificaTabela,
 * over one source connection for the whole run and one connection per branch; VerificaCopia puts
 * the copy in the source's place. VerificaTabela compares a summary of both sides and reads them
 * again, row by row, only when the summaries differ. Results nest from table to branch to run, and
 * Confere and ParaJson derive verdict and report from them.
 */
#include "VerificacaoSeparacao.h"

#include "CopiaFilial.h"

#include "EsquemaFilial.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "LadosVerificacao.h"
#include "StringList.h"
#include "TabelasFilial.h"
#include "classConversao.h"

#include <QHashFunctions>
#include <QJsonArray>

#include <cstring>
#include <optional>
#include <unordered_map>

using namespace verificacao;

namespace {

QJsonValue Momento(const QDateTime& momento)
{
    return momento.isValid() ? QJsonValue(momento.toString(Qt::ISODateWithMs)) : QJsonValue();
}

} // namespace

// When the rows differ, each further reading makes its own TLadoEsperado or TLadoFilial: in all
// the source side is built three times at most and the branch side twice. The readings fit
// together only if neither database changes in between, which is why Verifica passes connections
// that each stay on one snapshot.
TVerificacaoTabela VerificaTabela(TIBDatabase& origem, TIBDatabase& filial, const TTabelaFilial& tabela,
                                  const std::function<void()>& linhaLida)
{
    TVerificacaoTabela resultado;
    resultado.tabela = tabela.tabela;
    // A table the branch lacks: nothing to read there, and the separation would fail on it.
    if (!TemTabela(filial, tabela.tabela)) {
        // The empty difference stands for the missing table; confere keeps its initial false and
        // the row counts stay 0.
        resultado.esquema.push_back({});
        return resultado;
    }
    std::vector<TColuna> colunas;
    std::vector<TModo> modos;
    {
        // The branch side is built first because the expected side needs its columns. Both end
        // with this block, before the tables are read again.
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
        // The modes come from the expected side and must reach the branch side before Resume reads
        // it, so that the two summaries can be compared.
        modos = esperado.Modos();
        naFilial.SetModos(modos);
        const TResumo e = Resume(esperado);
        const TResumo f = Resume(naFilial);
        resultado.esperadas = e.linhas;
        resultado.naFilial = f.linhas;
        resultado.confere = e == f;
    }
    if (resultado.confere) {
        // The rows agree, but a schema difference still makes the table differ, with faltando and
        // sobrando left at 0.
        resultado.confere = resultado.esquema.empty();
        return resultado;
    }

    // They differ: the rows are matched by their hashes. The rows the separation would write are
    // counted by hash; each branch row takes one of its kind, or is one too many.
    std::unordered_map<THashLinha, qint64, THashDoHash> esperadas;
    {
        // A count per hash rather than a set, so that duplicates matter: if the source gives a row
        // twice and the branch holds it three times, two use up the count and the third goes to
        // sobrando; if the branch holds it once, 1 is left for faltando.
        TLadoEsperado esperado(origem, tabela, colunas, linhaLida);
        for (; !esperado.Fim(); esperado.Proxima())
            ++esperadas[esperado.Hash()];
    }
    {
        TLadoFilial naFilial(filial, tabela, linhaLida);
        naFilial.SetModos(modos);
        for (; !naFilial.Fim(); naFilial.Proxima()) {
            const auto achada = esperadas.find(naFilial.Hash());
            // A hash stays in the map after its count reaches 0, so being found is not enough for
            // a match.
            if (achada != esperadas.end() && achada->second > 0) {
                --achada->second;
                continue;
            }
            // Every surplus row is counted, but only the first five are kept as text: a sixth
            // makes sobrando 6 and leaves the list alone.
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
                // Using up the count shows a row only as often as it is missing: with two expected
                // and one held, one text and not two.
                --achada->second;
                resultado.somenteEsperadas << esperado.Texto();
            }
        }
    }
    return resultado;
}

bool TVerificacaoFilial::Confere() const
{
    // Tested before the tables, because a branch that failed or was stopped midway may hold only
    // tables that agree.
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
        // A table that differs by its schema alone gets these keys too, as zeros and empty lists.
        if (!t.confere) {
            o.insert(QStringLiteral("linhasFaltando"), t.faltando);
            o.insert(QStringLiteral("linhasSobrando"), t.sobrando);
            o.insert(QStringLiteral("somenteEsperadas"), QJsonArray::fromStringList(t.somenteEsperadas));
            o.insert(QStringLiteral("somenteNaFilial"), QJsonArray::fromStringList(t.somenteNaFilial));
        }
        lista.append(o);
    }
    // The first case that holds wins, so a false from Confere can only mean a difference here. A
    // branch stopped after two agreeing tables gives interrompida, with those two in tabelas.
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
    // A run that verified no branch must not pass for one that agrees.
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

TVerificacaoSeparacao Verifica(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos, const QStringList& login,
                               const std::array<bool, 4>& verificar, const std::function<void(size_t, const QString&)>& acompanha)
{
    TFrontEnd& frontEnd = Application();
    const TStringList MParams = ListaParametros(grupos);
    TVerificacaoSeparacao verificacao;
    verificacao.origem = origem;
    verificacao.grupos = GruposMarcados(MParams);
    verificacao.inicio = QDateTime::currentDateTimeUtc();

    // One connection serves all branches, so each is compared with the same state of the source,
    // even if others write to it meanwhile.
    TConexaoLeitura fonte(login);
    const QString erroOrigem = fonte.AbreOrigem(origem);

    for (size_t i = 0; i < filiais.size(); ++i) {
        if (!verificar[i])
            continue;
        // Each branch starts with the source's error, if there is one. It is then recorded without
        // a message of its own, since AbreOrigem has already shown that text.
        TVerificacaoFilial filial{kCodigosFiliais[i], filiais[i], erroOrigem, false, true, {}};
        if (verificacao.sinal != 0) {
            filial.alcancada = false;  // stopped before this branch
            verificacao.filiais.push_back(std::move(filial));
            continue;
        }
        if (erroOrigem.isEmpty()) {
            TConexaoLeitura destino(login);
            filial.erro = destino.ConectaFilial(filiais[i]);
            if (filial.erro.isEmpty()) {
                try {
                    for (const TTabelaFilial& tabela : TabelasDaFilial(MParams, filial.filial)) {
                        // Stays empty when there is no acompanha. Otherwise it refers to tabela
                        // and acompanha, which both outlive it.
                        std::function<void()> linhaLida;
                        if (acompanha)
                            linhaLida = [&acompanha, i, &tabela] { acompanha(i, tabela.tabela); };
                        filial.tabelas.push_back(VerificaTabela(*fonte.banco, *destino.banco, tabela, linhaLida));
                    }
                } catch (const EInterrupcao& interrupcao) {
                    // The report keeps what was verified; the table in progress is left out.
                    filial.interrompida = true;
                    // From here on the loop only records the remaining branches as not reached.
                    verificacao.sinal = interrupcao.Sinal();
                } catch (const std::exception& erro) {
                    // Ends this branch alone: the tables verified so far stay in it and the loop
                    // goes on.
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

// Unlike Verifica, this catches no error, so a result that is returned has an empty erro.
TVerificacaoFilial VerificaCopia(const QString& caminhoFilial, const QString& codigoFilial, const TCopiaFilial& copia,
                                 const QStringList& login)
{
    TVerificacaoFilial resultado;
    resultado.filial = codigoFilial;
    resultado.destino = caminhoFilial;
    // The transaction is set up before the connection opens and started by hand afterwards,
    // because its automatic start is switched off.
    const auto conecta = [&login](TIBDatabase& banco, TIBTransaction& transacao, const QString& nome) {
        banco.SetParams(login);
        banco.SetDefaultTransaction(&transacao);
        transacao.SetReadOnly(true);
        transacao.SetAutoStart(false);
        banco.SetDatabaseName(nome);
        banco.Open();
        transacao.StartTransaction();
    };
    // Declared before the databases that are given their addresses, so that they are destroyed
    // after them.
    TIBTransaction transacaoCopias, transacaoFilial;
    TIBDatabase copias, filial;
    conecta(copias, transacaoCopias, copia.banco);
    conecta(filial, transacaoFilial, caminhoFilial);
    for (const TTabelaCopiada& t : copia.tabelas) {
        // The copy's table, read whole and as stored, is what the branch's table must hold.
        TTabelaFilial tabela;
        tabela.tabela = t.tabela;
        // The copy's table may bear another name than the branch's; regras stays empty, as no
        // field is to be rewritten.
        tabela.selecao = QStringLiteral("SELECT * FROM ") + t.copia;
        resultado.tabelas.push_back(VerificaTabela(copias, filial, tabela));
    }
    filial.Close();
    copias.Close();
    return resultado;
}

// The undo's side of a copy: how the branch changed since, and putting the copy back.
#include "CopiaFilial.h"

#include "CatalogoCopias.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "Interrupcao.h"

#include <utility>
#include <vector>

using namespace copias;

// Compares each table's present row count and mark with those kept in the copy and returns the
// differences as one text; an empty text means none was found. RDB$RECORD_VERSION tells which
// transaction last wrote a row, so its figures can reveal changes that leave the count as it was.
QString AlteracoesDesdeASeparacao(TIBDatabase& filial, const TCopiaFilial& copia)
{
    // One pass over each table, all in one request: its rows and its mark.
    QStringList partes;
    for (size_t i = 0; i < copia.tabelas.size(); ++i)
        partes << QStringLiteral("SELECT %1, COUNT(*), MIN(RDB$RECORD_VERSION), MAX(RDB$RECORD_VERSION), SUM(RDB$RECORD_VERSION) FROM %2")
                      .arg(i)
                      .arg(copia.tabelas[i].tabela);
    // Without tables there would be no SELECT to run, and nothing to differ.
    if (partes.isEmpty())
        return {};
    TIBQuery q;
    q.SetDatabase(&filial);
    q.SQL().SetText(partes.join(QStringLiteral(" UNION ALL ")));
    std::vector<std::pair<qint64, QString>> agora(copia.tabelas.size());
    for (q.Open(); !q.Eof(); q.Next()) {
        const qint64 linhas = q.Fields(1).AsInteger();
        // The first column carries the table's index, so a result finds its place whatever order
        // the union returns.
        agora[static_cast<size_t>(q.Fields(0).AsInteger())] = {
            linhas, MarcaTabela(linhas, q.Fields(2).AsInteger(), q.Fields(3).AsInteger(), q.Fields(4).AsFloat())};
    }
    QStringList diferencas;
    for (size_t i = 0; i < copia.tabelas.size(); ++i) {
        const TTabelaCopiada& t = copia.tabelas[i];
        // A negative depois means that no count from after the separation is held, so the copy's
        // own count is the reference.
        const qint64 esperadas = t.depois >= 0 ? t.depois : t.linhas;
        const QString quando = t.depois >= 0 ? QStringLiteral("depois da separação") : QStringLiteral("na cópia");
        // At most one difference per table: the mark is compared only when the counts agree, and
        // skipped when none was kept. With 120 rows expected and 118 present, the text says "118
        // linhas agora, 120 depois da separação".
        if (agora[i].first != esperadas)
            diferencas << QStringLiteral("%1: %2 linhas agora, %3 %4").arg(t.tabela).arg(agora[i].first).arg(esperadas).arg(quando);
        else if (!t.marca.isEmpty() && agora[i].second != t.marca)
            diferencas << QStringLiteral("%1: linhas alteradas, %2 como %3").arg(t.tabela).arg(esperadas).arg(quando);
    }
    return diferencas.join(QStringLiteral("; "));
}

// Empties each table of the branch and fills it from the copy, which is read through a connection
// of its own. Nothing here commits or rolls back, so after an exception the caller must undo the
// tables already emptied.
void RestauraCopia(TIBDatabase& filial, TIBTransaction& transacao, const TCopiaFilial& copia, const QStringList& login, TGauge& Barra,
                   TLabel& lblInfo, const interrupcao::TPausaNoPonto& pausa)
{
    (void)transacao;  // the branch's default transaction: every statement below runs in it
    TConexaoCopias c(copia.banco, login);
    c.banco.Open();
    // The copy is only a source here; a read-only transaction keeps the undo from altering it.
    c.transacao.SetReadOnly(true);
    for (const TTabelaCopiada& t : copia.tabelas) {
        {
            TIBQuery limpa;
            limpa.SetDatabase(&filial);
            limpa.SQL().SetText(QStringLiteral("DELETE FROM ") + t.tabela);
            limpa.ExecImmediate();
        }
        TIBQuery selecao;
        selecao.SetDatabase(&c.banco);
        selecao.SetUniDirectional(true);
        selecao.SQL().SetText(QStringLiteral("SELECT * FROM ") + t.copia);
        selecao.Open();
        // Columns are listed by the names found in the copy, so their order in the branch's table
        // does not matter. The markers are numbered: CODIGO and NOME give "(CODIGO, NOME) VALUES
        // (:P0, :P1)".
        QStringList nomes, marcas;
        for (int i = 0; i < selecao.FieldCount(); ++i) {
            nomes << selecao.Fields(i).FieldName();
            marcas << QStringLiteral(":P%1").arg(i);
        }
        TIBQuery grava;
        grava.SetDatabase(&filial);
        grava.SQL().SetText(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.tabela, nomes.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", "))));
        // Looked up once, so the row loop needs no search by name. The pointers belong to grava
        // and selecao, which must stay as they are until the loop ends.
        std::vector<TParam*> params;
        std::vector<TField*> campos;
        for (int i = 0; i < selecao.FieldCount(); ++i) {
            params.push_back(&grava.ParamByName(QStringLiteral("P%1").arg(i)));
            campos.push_back(&selecao.Fields(i));
        }
        lblInfo.SetCaption(QStringLiteral("Desfazendo %1 - %2 registros").arg(t.tabela).arg(t.linhas));
        Barra.SetMaxValue(static_cast<int>(t.linhas));
        Barra.SetProgress(0);
        Application().ProcessMessagesNow();
        TIBInsertBatch lote(grava, t.linhas);
        qint64 n = 0;
        for (; !selecao.Eof(); selecao.Next()) {
            // True at rows 0, 1024, 2048 and so on, which keeps the checks cheap and still makes
            // one before the first row is added.
            if ((n & 1023) == 0) {
                interrupcao::VerificaInterrupcao();
                Barra.SetProgress(static_cast<int>(n));
                // The front end's own stop (the window's operator) is answered here too.
                Application().ProcessMessages();
            }
            for (size_t i = 0; i < params.size(); ++i)
                params[i]->Assign(*campos[i]);
            lote.Add();
            ++n;
        }
        // Writes what is still queued in the batch; it has to come before the table is announced
        // as copied.
        lote.Flush();
        selecao.Close();
        // The seconds are given as 0, so a listening TRelatorioSeparacao uses the time from its
        // own mark.
        AvisaTabelaCopiada(t.tabela, t.linhas, n, 0);
        pausa.Ponto(copia.filial, QStringLiteral("desfazendo"));
    }
    lblInfo.SetCaption(QString());
    Barra.SetProgress(0);
    Barra.SetMaxValue(0);
}
